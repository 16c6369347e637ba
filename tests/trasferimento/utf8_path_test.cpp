/*
 * Checks that UTF-8 text converts to a filesystem path and back unchanged, and that malformed
 * native text yields U+FFFD in place of the bad unit.
 */
#include "common/utf8_path.h"

#include <gtest/gtest.h>

namespace veltra::utf8 {
namespace {

TEST(Utf8PathTest, TextSurvivesTheTripThroughAPath) {
  for (const char* text : {"relazione.pdf", "caff\xC3\xA8 \xE2\x82\xAC.txt",
                           "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "foto \xF0\x9F\x98\x80.jpg"}) {
    const std::filesystem::path p = to_path(text);
    EXPECT_EQ(from_path(p), text);
    // The round trip alone would still pass if both conversions made the same mistake, so the
    // path's own UTF-8 form is compared too.
    EXPECT_TRUE(p.u8string() == std::u8string(reinterpret_cast<const char8_t*>(text))) << text;
  }
}

TEST(Utf8PathTest, WhatIsNotUnicodeBecomesReplacementCharacters) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  // The pair D83D DE00 joins into U+1F600, four bytes; an unpaired surrogate, high or low, becomes
  // EF BF BD and its neighbour is kept.
  const Case cases[] = {
      {L"a\u00e8\u20ac", "a\xC3\xA8\xE2\x82\xAC"},
      {std::wstring{L'x', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)},
       "x\xF0\x9F\x98\x80"},
      {std::wstring{static_cast<wchar_t>(0xD800), L'y'}, "\xEF\xBF\xBDy"},
      {std::wstring{L'y', static_cast<wchar_t>(0xDC00)}, "y\xEF\xBF\xBD"},
      {std::wstring{static_cast<wchar_t>(0xDBFF)}, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::from_native(c.wide), c.utf8);
  // The byte FF never occurs in UTF-8. The literals are split because a hex escape would otherwise
  // swallow the following "b" as another digit.
  EXPECT_EQ(detail::from_native(std::string("a\xFF"
                                            "b")),
            "a\xEF\xBF\xBD"
            "b");
}

}  // namespace
}  // namespace veltra::utf8
