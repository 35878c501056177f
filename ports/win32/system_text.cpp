#include "ports/win32/system_text.h"

#include "ports/win32/utf8.h"

namespace dravink::ports::win32 {

std::string SystemText(DWORD error, std::string_view subject) {
  wchar_t text[512];
  // Wide: the ANSI text would be in the system's code page, not the
  // console's UTF-8.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, text, sizeof text / sizeof text[0], nullptr);
  while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L' ' ||
                   text[n - 1] == L'.'))
    --n;
  const std::string number = "(error " + std::to_string(error) + ")";
  if (n == 0) return number;
  std::string words = Utf8(std::wstring_view(text, n));
  for (std::size_t at; (at = words.find("%1")) != std::string::npos;) words.replace(at, 2, subject);
  return words + " " + number;
}

}  // namespace dravink::ports::win32
