// Windows-1251 bytes of a UTF-8 text, by the system's own conversion: the
// expected bytes of the module's messages, kept readable here.
#pragma once

#include <windows.h>

#include <string>

namespace dravink::wine {

inline std::string Cp1251(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                  static_cast<int>(utf8.size()), wide.data(),
                                  static_cast<int>(wide.size())));
  std::string bytes(wide.size(), '\0');
  bytes.resize(WideCharToMultiByte(1251, 0, wide.data(), static_cast<int>(wide.size()),
                                   bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr));
  return bytes;
}

}  // namespace dravink::wine
