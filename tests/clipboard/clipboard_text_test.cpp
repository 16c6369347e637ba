/*
 * Checks the two text helpers with plain strings and no clipboard. One drops NULs and caps the
 * text at 65536 bytes, the other keeps what comes before the first NUL if it is well-formed UTF-8.
 */
#include "clipboard/clipboard_text.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra::clipboard {
namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

TEST(CleanAndCap, RemovesNulsAndCutsOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";       // 3 bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Case {
    const char* what;
    std::string in;
    std::string out;
    bool truncated;
  };
  // The cut never splits a character. After 65534 letters only 2 bytes are free, so the 4-byte
  // emoji goes whole; after 65532 it ends exactly at 65536 and only the "b" is lost. NULs are not
  // counted: 65546 bytes with 10 NULs are not truncated.
  const Case cases[] = {
      {"empty", "", "", false},
      {"only NULs", std::string(5, '\0'), "", false},
      {"NULs removed, the rest kept in order", std::string("a\0b\0\0c", 6), "abc", false},
      {"exactly the cap", std::string(65536, 'x'), std::string(65536, 'x'), false},
      {"one byte over", std::string(65537, 'x'), std::string(65536, 'x'), true},
      {"70000 ASCII", std::string(70000, 'a'), std::string(65536, 'a'), true},
      {"30000 three-byte characters", repeat(euro, 30000), repeat(euro, 21845), true},
      {"four-byte character straddling the cap", std::string(65534, 'a') + emoji,
       std::string(65534, 'a'), true},
      {"four-byte character ending at the cap", std::string(65532, 'a') + emoji + "b",
       std::string(65532, 'a') + emoji, true},
      {"NULs do not count towards the cap", std::string(10, '\0') + std::string(65536, 'z'),
       std::string(65536, 'z'), false},
  };
  for (const Case& c : cases) {
    const CappedText got = clean_and_cap(c.in);
    // The sizes are compared apart because they make a short, readable failure message.
    EXPECT_EQ(got.text.size(), c.out.size()) << c.what;
    EXPECT_TRUE(got.text == c.out) << c.what;
    EXPECT_EQ(got.truncated, c.truncated) << c.what;
  }
}

TEST(TextBeforeNul, CutsAtTheFirstNulAndRefusesBrokenText) {
  EXPECT_EQ(text_before_nul(std::string("abc\0def", 7)), "abc");
  EXPECT_EQ(text_before_nul(std::string("abc\0", 4)), "abc");
  EXPECT_EQ(text_before_nul("caff\xC3\xA8"), "caff\xC3\xA8");
  // The good "ab" is not kept: one broken sequence before the NUL makes the whole result empty.
  EXPECT_EQ(text_before_nul("ab\xC3"), "");        // cut sequence
  EXPECT_EQ(text_before_nul("\xED\xA0\x80"), "");  // surrogate
  // Only the part before the NUL has to be well formed.
  EXPECT_EQ(text_before_nul(std::string("ok\0\xFF", 4)), "ok");
}

}  // namespace
}  // namespace veltra::clipboard
