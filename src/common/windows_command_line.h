#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::windows_command_line {

// How a Windows program's command line is written. Pure text work, built on
// every platform; the Windows launcher is its only user.

/// One argument written so that the C run time's and CommandLineToArgvW's
/// parsing give it back unchanged: quoted when it is empty or holds a blank or
/// a double quote, with backslashes doubled before a quote.
std::wstring quote_argument(std::wstring_view argument);

/// A process command line: the executable's path, always quoted (paths cannot
/// hold a double quote), then each argument.
std::wstring command_line(std::wstring_view executable, const std::vector<std::wstring>& arguments);

}  // namespace veltra::windows_command_line
