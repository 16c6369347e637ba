/*
 * Runs the UTF-8 decoder over a table of byte strings and expects either the full UTF-32 text or
 * nothing.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltra {
namespace {

TEST(Utf8Decode, WellFormedTextGivesItsCodePointsAndAnythingElseNothing) {
  struct Case {
    std::string bytes;
    std::optional<std::u32string> decoded;
  };
  // The good rows cover one to four bytes per character, up to U+10FFFF. Empty input is a success
  // with empty text, not a refusal. In the last row the first two bytes are a valid character, yet
  // the dangling lead byte after them refuses the whole input.
  const Case cases[] = {
      {"", U""},
      {"aZ", U"aZ"},
      {"\xC3\xA8", U"\u00E8"},
      {"\xE2\x82\xAC", U"\u20AC"},
      {"\xEF\xBF\xBD", U"\uFFFD"},
      {"\xF0\x9F\x98\x80", U"\U0001F600"},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"x\xC3\xA8y", U"x\u00E8y"},
      {"\xC0\x80", std::nullopt},  // overlong forms
      {"\xE0\x80\x80", std::nullopt},
      {"\xF0\x80\x80\x80", std::nullopt},
      {"\xED\xA0\x80", std::nullopt},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt},  // beyond U+10FFFF
      {"\xE2\x82", std::nullopt},          // cut short
      {"\x80", std::nullopt},              // a lone continuation byte
      {"a\xFF", std::nullopt},
      {"\xC3\xA8\xC3", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8::decode(c.bytes), c.decoded) << ::testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace veltra
