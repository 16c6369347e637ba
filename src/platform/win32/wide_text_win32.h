#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace veltra::platform::win32 {

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);
/// The system's own description of an error code (UTF-8, no line break).
std::string system_error_text(DWORD code);
/// An environment variable as UTF-16; empty when unset.
std::wstring environment_variable(const wchar_t* name);

}  // namespace veltra::platform::win32
