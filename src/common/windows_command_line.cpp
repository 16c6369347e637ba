#include "common/windows_command_line.h"

namespace veltra::windows_command_line {

std::wstring quote_argument(std::wstring_view a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(a);
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them: then each one is
    // doubled and the quote itself escaped.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows: double the trailing backslashes.
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

std::wstring command_line(std::wstring_view executable,
                          const std::vector<std::wstring>& arguments) {
  std::wstring line = L"\"" + std::wstring(executable) + L"\"";
  for (const std::wstring& a : arguments) {
    line.push_back(L' ');
    line += quote_argument(a);
  }
  return line;
}

}  // namespace veltra::windows_command_line
