#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veltra::clipboard {

/// Most bytes of UTF-8 text that cross the clipboard bridge in either direction.
inline constexpr size_t kTextCap = 65536;

struct CappedText {
  std::string text;
  bool truncated = false;
};

/// Removes every NUL character, then cuts the text at the largest character
/// boundary not beyond kTextCap bytes.
CappedText clean_and_cap(std::string_view text);

/// What a clipboard read hands on: the text up to its first NUL, or the empty
/// text when it is not well-formed UTF-8 (a failed conversion reads as empty).
std::string text_before_nul(std::string_view raw);

}  // namespace veltra::clipboard
