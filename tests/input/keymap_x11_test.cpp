/*
 * Checks the two pieces that let a character without a key be typed: a keyboard map that looks up
 * keysyms by keycode, and a pool that lends the map's empty keycodes to other symbols. The tests
 * run on small hand-built tables, with no X server. The pool learns its keycodes from reconcile,
 * so that call comes before the first claim.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/x11/input_keymap_x11.h"
#include "platform/x11/input_keysyms_x11.h"

namespace veltra::platform::x11 {
namespace {

using ::testing::ElementsAre;

// Keycodes 8..13, two symbols each: 8 and 11 empty, 9 = a/A, 10 = 1/!,
// 12 = Shift_L, 13 = nothing/Super_L (shifted only).
KeyboardMap sample_map() {
  return KeyboardMap(8, 2, {0, 0, 'a', 'A', '1', '!', 0, 0, kShiftL, 0, 0, 0xFFEB});
}

TEST(KeyboardMap, FindsUnshiftedFirstAndOnlyEmptyKeycodesAbove8) {
  const KeyboardMap map = sample_map();
  auto a = map.find_char(U'a');
  ASSERT_TRUE(a);
  EXPECT_EQ(a->keycode, 9);
  EXPECT_FALSE(a->shifted);
  auto bang = map.find_char(U'!');
  ASSERT_TRUE(bang);
  EXPECT_EQ(bang->keycode, 10);
  EXPECT_TRUE(bang->shifted);
  EXPECT_FALSE(map.find_char(U'è'));
  EXPECT_THAT(map.empty_keycodes(), ElementsAre(11));
}

// Latin-1 characters keep their code as keysym, while others without a keysym of their own get
// 0x01000000 plus the code point: U+65E5 gives 0x010065E5. The control character U+0085 takes that
// second form too, not 0x85.
TEST(KeyboardMap, CharacterSymbols) {
  EXPECT_EQ(keysym_for_char(U'a'), 0x61u);
  EXPECT_EQ(keysym_for_char(U'è'), 0xE8u);
  EXPECT_EQ(keysym_for_char(U'\n'), 0xFF0Du);
  EXPECT_EQ(keysym_for_char(U'€'), 0x20ACu);
  EXPECT_EQ(keysym_for_char(U'日'), 0x010065E5u);
  EXPECT_EQ(keysym_for_char(U'\u0085'), 0x01000085u);
}

TEST(SpareKeycodes, LendsFreeKeycodesThenTheLeastRecentlyUsedAfterADelay) {
  KeyboardMap map(8, 2, {0, 0, 0, 0, 0, 0, 'a', 'A'});  // 9 and 10 spare
  SpareKeycodes spare;
  spare.reconcile(map);
  const auto never = [](uint8_t) { return false; };
  const auto t0 = SpareKeycodes::Clock::now();

  auto e = spare.claim(0xE8, never);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->keycode, 9);
  EXPECT_TRUE(e->remap);
  // The claim only records the loan: the caller writes the symbol into the map and reports the
  // time of use, which later decides which keycode goes first.
  map.assign(9, 0xE8);
  spare.used(9, t0);
  auto again = spare.claim(0xE8, never);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->remap);  // still lent to the same symbol

  auto f = spare.claim(0xE9, never);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->keycode, 10);
  map.assign(10, 0xE9);
  spare.used(10, t0 + std::chrono::milliseconds(5));

  // Both lent: the least recently used one goes, not before the delay.
  auto g = spare.claim(0xF2, never);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->keycode, 9);
  EXPECT_EQ(g->not_before, t0 + SpareKeycodes::kReuseDelay);
  // Lending 9 to 0xF2 ends its loan to 0xE8 at once, even though the remap itself must wait until
  // not_before.
  EXPECT_FALSE(spare.find(0xE8));

  // Keycodes in use cannot be taken.
  EXPECT_FALSE(spare.claim(0xF3, [](uint8_t) { return true; }));
  EXPECT_THAT(spare.lent(), ElementsAre(9, 10));
}

TEST(SpareKeycodes, ForgetsKeycodesThatSomeoneElseRemapped) {
  KeyboardMap map(8, 2, {0, 0, 0, 0, 0, 0});
  SpareKeycodes spare;
  spare.reconcile(map);
  ASSERT_TRUE(spare.claim(0xE8, [](uint8_t) { return false; }));
  map.assign(9, 0xE8);
  spare.reconcile(map);
  EXPECT_EQ(spare.find(0xE8), 9);

  // A new layout puts its own symbols on both keycodes.
  KeyboardMap reloaded(8, 2, {0, 0, 'q', 'Q', 'w', 'W'});
  // Keycode 9 now carries q instead of the lent 0xE8, so the loan is dropped, and with no empty
  // keycode left the next claim fails although none is in use.
  spare.reconcile(reloaded);
  EXPECT_FALSE(spare.find(0xE8));
  EXPECT_FALSE(spare.claim(0xE9, [](uint8_t) { return false; }));
}

}  // namespace
}  // namespace veltra::platform::x11
