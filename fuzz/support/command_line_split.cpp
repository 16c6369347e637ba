/*
 * Reads the program first, then builds each argument in one buffer, storing backslashes as they
 * come and taking some back only when a quote follows.
 */
#include "support/command_line_split.h"

namespace veltra::fuzz {
namespace {

bool is_blank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

}  // namespace

std::vector<std::wstring> split_command_line(std::wstring_view line) {
  std::vector<std::wstring> argv;
  size_t i = 0;
  // The program: no escapes at all.
  std::wstring program;
  if (i < line.size() && line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"') program.push_back(line[i++]);
    if (i < line.size()) ++i;  // the closing quote
  } else {
    while (i < line.size() && !is_blank(line[i])) program.push_back(line[i++]);
  }
  // Pushed even when empty, so the result has at least one item.
  argv.push_back(std::move(program));

  while (i < line.size() && is_blank(line[i])) ++i;
  if (i == line.size()) return argv;

  std::wstring current;
  int quotes = 0;  // 0: outside quotes, 1: inside; 2 is folded back to 0
  size_t backslashes = 0;
  while (i < line.size()) {
    const wchar_t c = line[i];
    if (is_blank(c) && quotes == 0) {
      argv.push_back(std::move(current));
      current.clear();
      backslashes = 0;
      while (i < line.size() && is_blank(line[i])) ++i;
      if (i == line.size()) return argv;
      continue;
    }
    if (c == L'\\') {
      current.push_back(c);
      ++backslashes;
      ++i;
      continue;
    }
    if (c == L'"') {
      // The run's backslashes are already in the buffer, so half, rounded up, come off: three lose
      // two, leaving one before the literal quote.
      current.resize(current.size() - (backslashes + 1) / 2);
      if (backslashes % 2 == 0) {
        ++quotes;
      } else {
        current.push_back(L'"');
      }
      backslashes = 0;
      ++i;
      // From outside quotes, two quotes end at 2 and fold to 0, adding nothing; from inside, two
      // reach 3 and add one.
      while (i < line.size() && line[i] == L'"') {
        if (++quotes == 3) {
          current.push_back(L'"');
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
      continue;
    }
    current.push_back(c);
    backslashes = 0;
    ++i;
  }
  // Keeps a final empty argument written as "" and one whose quote never closes.
  argv.push_back(std::move(current));
  return argv;
}

}  // namespace veltra::fuzz
