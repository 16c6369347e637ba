// The Windows browser's command line: arguments (the input read as UTF-16
// code units, a zero unit ending each one; the first is the program's path
// when it holds no quote) quoted by windows_command_line::command_line, then
// split by the system's rules, give back the program and every argument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/windows_command_line.h"
#include "support/command_line_split.h"
#include "support/property.h"

using veltra::fuzz::require;

// The splitter first gives the documented examples of the system's rules back,
// so that the property does not rest on a splitter that is wrong the same way
// as the quoting.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct Example {
    const wchar_t* line;
    std::vector<std::wstring> argv;
  };
  const Example examples[] = {
      {LR"(p "abc" d e)", {L"p", L"abc", L"d", L"e"}},
      {LR"(p a\\b d"e f"g h)", {L"p", LR"(a\\b)", L"de fg", L"h"}},
      {LR"(p a\\\"b c d)", {L"p", LR"(a\"b)", L"c", L"d"}},
      {LR"(p a\\\\"b c" d e)", {L"p", LR"(a\\b c)", L"d", L"e"}},
      {LR"("C:\Program Files\x.exe" "" "\"" x\)",
       {LR"(C:\Program Files\x.exe)", L"", L"\"", LR"(x\)"}},
      {L"\"p\"\t a\t ", {L"p", L"a"}},
  };
  for (const Example& e : examples)
    require(veltra::fuzz::split_command_line(e.line) == e.argv,
            "the splitter disagrees with a documented example");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::wstring> items(1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
    if (unit == 0)
      items.emplace_back();
    else
      items.back().push_back(unit);
  }
  std::wstring program = L"C:\\Program Files\\B r\\browser.exe";
  if (items.front().find(L'"') == std::wstring::npos) program = items.front();
  const std::vector<std::wstring> arguments(items.begin() + 1, items.end());

  const std::wstring line = veltra::windows_command_line::command_line(program, arguments);
  const std::vector<std::wstring> back = veltra::fuzz::split_command_line(line);
  require(back.size() == arguments.size() + 1, "the line splits into another number of items");
  require(back[0] == program, "the program's path comes back changed");
  for (size_t i = 0; i < arguments.size(); ++i)
    require(back[i + 1] == arguments[i], "an argument comes back changed");
  return 0;
}
