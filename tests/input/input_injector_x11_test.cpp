// The X11 injector against the X server in DISPLAY (Xvfb in the test script).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "input/injection_worker.h"
#include "input/x_observer.h"
#include "platform/input_injector.h"

namespace veltra {
namespace {

using platform::InputInjector;
using ::testing::IsEmpty;
using testing::XObserver;

class X11InjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(observer.ok()) << "no X server in DISPLAY";
    auto made = InputInjector::Create();
    ASSERT_TRUE(made) << made.error();
    injector = std::move(*made);
  }
  void TearDown() override {
    if (injector) input::release_everything(*injector);
  }

  XObserver observer;
  std::unique_ptr<InputInjector> injector;
};

TEST_F(X11InjectorTest, PrimaryScreenIsTheWholeSingleMonitor) {
  auto screen = injector->primary_screen();
  ASSERT_TRUE(screen) << screen.error();
  EXPECT_EQ(screen->left, 0);
  EXPECT_EQ(screen->top, 0);
  EXPECT_EQ(screen->width, observer.width());
  EXPECT_EQ(screen->height, observer.height());
}

TEST_F(X11InjectorTest, PointerLandsOnTheExactPixel) {
  const int w = observer.width(), h = observer.height();
  const std::pair<int, int> targets[] = {{0, 0}, {w - 1, h - 1}, {w / 2, h / 2},
                                         {1, 1}, {w - 1, 0},     {123, 457}};
  for (const auto& [x, y] : targets) {
    ASSERT_TRUE(injector->move_to(x, y));
    EXPECT_EQ(observer.pointer(), std::make_pair(x, y));
  }
  // Through the worker's mapping: 1.0 is the last pixel, out of range clamps.
  const Rect space{0, 0, w, h};
  ASSERT_TRUE(input::carry_out(ev::Move{1.0, 1.0}, *injector, space));
  EXPECT_EQ(observer.pointer(), std::make_pair(w - 1, h - 1));
  ASSERT_TRUE(input::carry_out(ev::Move{-4.0, 0.5}, *injector, space));
  EXPECT_EQ(observer.pointer(), std::make_pair(0, static_cast<int>(std::lround(0.5 * (h - 1)))));
  // Off-screen positions are kept on screen by the server.
  ASSERT_TRUE(injector->move_to(w + 500, -20));
  EXPECT_EQ(observer.pointer(), std::make_pair(w - 1, 0));
}

TEST_F(X11InjectorTest, ButtonsAndWheel) {
  ASSERT_TRUE(injector->button(platform::MouseButton::kLeft, true));
  ASSERT_TRUE(injector->button(platform::MouseButton::kRight, true));
  EXPECT_EQ(observer.button_mask(), XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_3);
  ASSERT_TRUE(injector->button(platform::MouseButton::kLeft, false));
  EXPECT_EQ(observer.button_mask(), XCB_BUTTON_MASK_3);
  ASSERT_TRUE(injector->button(platform::MouseButton::kRight, false));
  EXPECT_EQ(observer.button_mask(), 0);
  for (auto axis : {platform::WheelAxis::kVertical, platform::WheelAxis::kHorizontal})
    for (int steps : {10, -3}) EXPECT_TRUE(injector->scroll(axis, steps));
  EXPECT_EQ(observer.button_mask(), 0);  // every notch is a press and a release
}

TEST_F(X11InjectorTest, KeysAndTextArriveInAWindow) {
  observer.open_focused_window();
  ASSERT_TRUE(injector->type_text("Hello, World! 42"));
  EXPECT_EQ(observer.typed(), U"Hello, World! 42");

  // Characters the US layout has no key for.
  ASSERT_TRUE(injector->type_text("è perché così? già, più €"));
  EXPECT_EQ(observer.typed(), U"è perché così? già, più €");
  ASSERT_TRUE(injector->type_text("日本語 ñ ß Ω\n"));
  EXPECT_EQ(observer.typed(), U"日本語 ñ ß Ω\n");

  // More distinct foreign characters than there are spare keycodes.
  std::string many;
  std::u32string many_expected;
  for (char32_t c = 0x0410; c < 0x0410 + 40; ++c) {  // А..Ч and lower-case а..
    many_expected.push_back(c);
    many += static_cast<char>(0xC0 | (c >> 6));
    many += static_cast<char>(0x80 | (c & 0x3F));
  }
  ASSERT_TRUE(injector->type_text(many));
  EXPECT_EQ(observer.typed(), many_expected);

  // Single keys: named ones and characters of the layout.
  for (bool down : {true, false}) {
    ASSERT_TRUE(injector->virtual_key(platform::vk::kReturn, down));
    ASSERT_TRUE(injector->character_key(U'z', down));
    ASSERT_TRUE(injector->character_key(U'7', down));
    ASSERT_TRUE(injector->character_key(U'ç', down));
  }
  EXPECT_EQ(observer.typed(), U"\nz7ç");
  EXPECT_THAT(observer.keys_down(), IsEmpty());
}

TEST_F(X11InjectorTest, TextIgnoresTheModifiersTheOperatorHolds) {
  observer.open_focused_window();
  ASSERT_TRUE(injector->virtual_key(platform::vk::kShift, true));
  ASSERT_TRUE(injector->type_text("abc"));
  EXPECT_EQ(observer.typed(), U"abc");
  EXPECT_EQ(observer.keys_down().size(), 1u);  // Shift is still held afterwards
  ASSERT_TRUE(injector->character_key(U'a', true));
  ASSERT_TRUE(injector->character_key(U'a', false));
  EXPECT_EQ(observer.typed(), U"A");
}

TEST_F(X11InjectorTest, ResetReleasesEverythingHeld) {
  ASSERT_TRUE(injector->virtual_key(platform::vk::kShift, true));
  ASSERT_TRUE(injector->virtual_key(platform::vk::kRMenu, true));
  ASSERT_TRUE(injector->virtual_key(platform::vk::kLWin, true));
  ASSERT_TRUE(injector->character_key(U'q', true));
  ASSERT_TRUE(injector->character_key(U';', true));  // outside the reset's list
  ASSERT_TRUE(injector->character_key(U'ß', true));  // on a spare keycode
  ASSERT_TRUE(injector->button(platform::MouseButton::kMiddle, true));
  EXPECT_EQ(observer.keys_down().size(), 6u);
  EXPECT_EQ(observer.button_mask(), XCB_BUTTON_MASK_2);

  HostState state;  // control off: the Reset runs all the same
  input::handle_event(ev::Reset{}, *injector, state);
  EXPECT_THAT(observer.keys_down(), IsEmpty());
  EXPECT_EQ(observer.button_mask(), 0);
}

}  // namespace
}  // namespace veltra
