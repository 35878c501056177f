// UTF-8 ↔ UTF-16 for the command-line host on Windows: it keeps its texts
// in UTF-8, as on Linux, and speaks UTF-16 to the system.
#pragma once

#include <string>
#include <string_view>

namespace dravink::ports::win32 {

std::string Utf8(std::wstring_view text);
std::wstring Utf16(std::string_view text);

}  // namespace dravink::ports::win32
