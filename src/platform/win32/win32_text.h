#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace veltra::platform::win32 {

/// UTF-16 from the system to UTF-8; unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view wide);

/// UTF-8 to UTF-16 for the system; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);

/// An environment variable as UTF-16; empty when unset.
std::wstring environment_variable(const wchar_t* name);

/// The system's own description of an error code (in the user's language),
/// without the trailing line break, followed by the code in parentheses.
std::string error_text(DWORD code);

/// error_text(GetLastError()).
std::string last_error_text();

}  // namespace veltra::platform::win32
