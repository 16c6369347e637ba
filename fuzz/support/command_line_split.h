#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltra::fuzz {

/// Splits a Windows command line the way CommandLineToArgvW does: the first
/// item (the program) ends at the next quote when it starts with one, else at
/// the first blank; then blanks (space, tab) outside quotes separate the
/// arguments, 2n backslashes before a quote give n and the quote opens or
/// closes quoting, 2n+1 give n and a literal quote, other backslashes are
/// literal, and a run of quotes counts in threes (the third of three is a
/// literal quote, and quoting ends).
std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace veltra::fuzz
