// Windows' own words for an error code, for every message the Windows
// programs show: "The specified module could not be found. (error 126)".
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace dravink::ports::win32 {

// The system's message text in UTF-8 (in the user's language), without its
// line break and full stop, followed by the number: "… (error 126)"; the
// number alone when the system has no text for it. A text about "%1" ("%1 is
// not a valid Win32 application") says subject there.
std::string SystemText(DWORD error, std::string_view subject = "it");

}  // namespace dravink::ports::win32
