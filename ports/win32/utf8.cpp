/*
 * Converts between UTF-8 and UTF-16 by asking the system twice: a first call without a buffer
 * gives the length, a second fills a string of exactly that size.
 */
#include "ports/win32/utf8.h"

#include <windows.h>

namespace dravink::ports::win32 {

std::string Utf8(std::wstring_view text) {
  // The system calls fail on a length of 0, so empty text returns early.
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Utf16(std::string_view text) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), n);
  return out;
}

}  // namespace dravink::ports::win32
