/*
 * Limits clipboard text to a fixed byte count without splitting a character.
 */
#include "clipboard/clipboard_text.h"

#include "common/utf8.h"

namespace veltra::clipboard {

CappedText clean_and_cap(std::string_view text) {
  CappedText out;
  out.text.reserve(std::min(text.size(), kTextCap));
  for (char c : text)
    if (c != '\0') out.text.push_back(c);
  if (out.text.size() > kTextCap) {
    // A three-byte character starting at offset 65535 would cross the cap, so the text is cut to
    // 65535 bytes.
    out.text.resize(utf8::floor_boundary(out.text, kTextCap));
    out.truncated = true;
  }
  return out;
}

std::string text_before_nul(std::string_view raw) {
  const std::string_view head = raw.substr(0, raw.find('\0'));
  if (!utf8::is_valid(head)) return {};
  return std::string(head);
}

}  // namespace veltra::clipboard
