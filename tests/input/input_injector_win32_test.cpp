// The Windows injector under Wine, on the X server in DISPLAY (one monitor):
// the pointer checked from Windows and from the X side (xdotool), buttons,
// wheel, keys and text checked in a window that records what it receives.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input/injection_worker.h"
#include "input/tracked_injector.h"
#include "input/win32_input_recorder.h"
#include "platform/input_injector.h"
#include "support/wine_unix.h"

namespace veltra {
namespace {

using platform::InputInjector;
using platform::MouseButton;
using platform::WheelAxis;
using ::testing::Contains;
using ::testing::ElementsAre;
using testing::InputRecorder;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

std::pair<int, int> cursor() {
  POINT p{};
  GetCursorPos(&p);
  return {p.x, p.y};
}

/// The pointer as the X server sees it (root window coordinates).
std::pair<int, int> x_pointer() {
  const auto out = testing::run_unix("xdotool getmouselocation");
  int x = -1, y = -1;
  if (out) std::sscanf(out->c_str(), "x:%d y:%d", &x, &y);
  return {x, y};
}

bool key_is_down(int vk) {
  return (GetAsyncKeyState(vk) & 0x8000) != 0;
}

std::wstring wide(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                    out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

class Win32InjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = InputInjector::Create();
    ASSERT_TRUE(made) << made.error();
    injector = std::move(*made);
  }
  void TearDown() override {
    if (injector) input::release_everything(*injector);
  }

  // Moves to (x, y) and answers where the pointer is then. Wine may apply a
  // motion report of the X server's for an earlier move after this one, and the
  // pointer then shows that earlier place; a second move to the same place
  // tells that apart from a wrong mapping, which lands wrong every time.
  std::pair<int, int> pointer_after_move(int x, int y) {
    EXPECT_TRUE(injector->move_to(x, y));
    if (cursor() == std::make_pair(x, y)) return cursor();
    Sleep(50);
    EXPECT_TRUE(injector->move_to(x, y));
    return cursor();
  }

  // A recording window with the pointer over it, at client point (100, 50).
  std::unique_ptr<InputRecorder> recorder_under_pointer() {
    auto recorder = std::make_unique<InputRecorder>(RECT{200, 150, 600, 450});
    EXPECT_TRUE(recorder->ready()) << "the test window did not get the focus";
    EXPECT_TRUE(injector->move_to(300, 200));
    recorder->take();
    return recorder;
  }

  std::unique_ptr<InputInjector> injector;
};

TEST_F(Win32InjectorTest, PrimaryScreenIsTheScreenMetrics) {
  auto screen = injector->primary_screen();
  ASSERT_TRUE(screen) << screen.error();
  EXPECT_EQ(*screen, (Rect{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_GT(screen->width, 0);
  EXPECT_GT(screen->height, 0);
}

/// Positions along an axis of `size` pixels worth checking one by one: the
/// first and last 64 (where rounding errors show) and a stride between.
std::vector<int> probe_positions(int size) {
  std::vector<int> out;
  for (int p = 0; p < size; p += (p < 64 || p >= size - 64) ? 1 : 37) out.push_back(p);
  return out;
}

TEST_F(Win32InjectorTest, PointerLandsOnTheExactPixel) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  ASSERT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), w) << "one monitor expected";
  for (int x : probe_positions(w))
    ASSERT_EQ(pointer_after_move(x, x % h), std::make_pair(x, x % h));
  for (int y : probe_positions(h))
    ASSERT_EQ(pointer_after_move(w - 1 - y, y), std::make_pair(w - 1 - y, y));
}

TEST_F(Win32InjectorTest, PointerSeenFromTheXSide) {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  const std::pair<int, int> targets[] = {{0, 0},         {1, 1},     {w - 1, h - 1},
                                         {w / 2, h / 2}, {w - 1, 0}, {123, 457}};
  for (const auto& [x, y] : targets) {
    ASSERT_TRUE(injector->move_to(x, y));
    EXPECT_EQ(x_pointer(), std::make_pair(x, y));
  }
  // Through the worker's mapping: 1.0 is the last pixel, out of range clamps.
  const Rect space{0, 0, w, h};
  ASSERT_TRUE(input::carry_out(ev::Move{1.0, 1.0}, *injector, space));
  EXPECT_EQ(x_pointer(), std::make_pair(w - 1, h - 1));
  ASSERT_TRUE(input::carry_out(ev::Move{-4.0, 0.5}, *injector, space));
  EXPECT_EQ(x_pointer(), std::make_pair(0, static_cast<int>(std::lround(0.5 * (h - 1)))));
  // Positions off the desktop stay on its edge.
  ASSERT_TRUE(injector->move_to(w + 500, -20));
  EXPECT_EQ(x_pointer(), std::make_pair(w - 1, 0));
}

TEST_F(Win32InjectorTest, ButtonsAndWheelReachTheWindowUnderThePointer) {
  auto recorder = recorder_under_pointer();
  for (MouseButton b : {MouseButton::kLeft, MouseButton::kMiddle, MouseButton::kRight}) {
    ASSERT_TRUE(injector->button(b, true));
    ASSERT_TRUE(injector->button(b, false));
  }
  EXPECT_THAT(recorder->take(),
              ElementsAre("lbuttondown 100,50", "lbuttonup 100,50", "mbuttondown 100,50",
                          "mbuttonup 100,50", "rbuttondown 100,50", "rbuttonup 100,50",
                          "contextmenu 300,200"));

  ASSERT_TRUE(injector->scroll(WheelAxis::kVertical, 3));
  ASSERT_TRUE(injector->scroll(WheelAxis::kVertical, -2));
  ASSERT_TRUE(injector->scroll(WheelAxis::kHorizontal, 2));
  ASSERT_TRUE(injector->scroll(WheelAxis::kHorizontal, -1));
  // Positive vertical steps scroll down: the wheel turns towards the user.
  EXPECT_THAT(recorder->take(),
              ElementsAre("wheel -360", "wheel 240", "hwheel 240", "hwheel -120"));

  // The worker's limits: 50 steps down are 10; 0 sends nothing.
  const Rect space{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  ASSERT_TRUE(input::carry_out(ev::Wheel{-3, 50}, *injector, space));
  ASSERT_TRUE(input::carry_out(ev::Wheel{0, 0}, *injector, space));
  EXPECT_THAT(recorder->take(), ElementsAre("wheel -1200", "hwheel -360"));

  // A press through the worker lands where the event says.
  ASSERT_TRUE(input::carry_out(ev::Down{"l", 250.0 / (space.width - 1), 300.0 / (space.height - 1)},
                               *injector, space));
  ASSERT_TRUE(input::carry_out(ev::Up{"l", std::nullopt, std::nullopt}, *injector, space));
  EXPECT_THAT(recorder->take(), ElementsAre("lbuttondown 50,150", "lbuttonup 50,150"));
}

TEST_F(Win32InjectorTest, NamedKeysCarryTheirScanCodesAndExtendedFlags) {
  auto recorder = recorder_under_pointer();
  namespace vk = platform::vk;
  struct Case {
    uint16_t code;
    const char* down;
    const char* up;
  };
  const Case cases[] = {
      {vk::kReturn, "keydown 0x0D scan 0x1C", "keyup 0x0D scan 0x1C"},
      {vk::kBack, "keydown 0x08 scan 0x0E", "keyup 0x08 scan 0x0E"},
      {vk::kTab, "keydown 0x09 scan 0x0F", "keyup 0x09 scan 0x0F"},
      {vk::kEscape, "keydown 0x1B scan 0x01", "keyup 0x1B scan 0x01"},
      {vk::kDelete, "keydown 0x2E scan 0x53 ext", "keyup 0x2E scan 0x53 ext"},
      {vk::kSpace, "keydown 0x20 scan 0x39", "keyup 0x20 scan 0x39"},
      {vk::kHome, "keydown 0x24 scan 0x47 ext", "keyup 0x24 scan 0x47 ext"},
      {vk::kEnd, "keydown 0x23 scan 0x4F ext", "keyup 0x23 scan 0x4F ext"},
      {vk::kPrior, "keydown 0x21 scan 0x49 ext", "keyup 0x21 scan 0x49 ext"},
      {vk::kNext, "keydown 0x22 scan 0x51 ext", "keyup 0x22 scan 0x51 ext"},
      {vk::kUp, "keydown 0x26 scan 0x48 ext", "keyup 0x26 scan 0x48 ext"},
      {vk::kDown, "keydown 0x28 scan 0x50 ext", "keyup 0x28 scan 0x50 ext"},
      {vk::kLeft, "keydown 0x25 scan 0x4B ext", "keyup 0x25 scan 0x4B ext"},
      {vk::kRight, "keydown 0x27 scan 0x4D ext", "keyup 0x27 scan 0x4D ext"},
      {vk::kShift, "keydown 0x10 scan 0x2A", "keyup 0x10 scan 0x2A"},
      {vk::kControl, "keydown 0x11 scan 0x1D", "keyup 0x11 scan 0x1D"},
      {vk::kMenu, "syskeydown 0x12 scan 0x38", "keyup 0x12 scan 0x38"},
      {vk::kRMenu, "syskeydown 0x12 scan 0x38 ext", "keyup 0x12 scan 0x38 ext"},
      {vk::kLWin, "keydown 0x5B scan 0x5B ext", "keyup 0x5B scan 0x5B ext"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(injector->virtual_key(c.code, true));
    ASSERT_TRUE(injector->virtual_key(c.code, false));
    EXPECT_THAT(recorder->take(), Contains(c.down).Times(1)) << std::hex << c.code;
  }
}

TEST_F(Win32InjectorTest, CharacterKeysUseTheLayoutElseUnicode) {
  auto recorder = recorder_under_pointer();
  for (bool down : {true, false}) {
    ASSERT_TRUE(injector->character_key(U'z', down));
    ASSERT_TRUE(injector->character_key(U'7', down));
  }
  EXPECT_THAT(recorder->take(),
              ElementsAre("keydown 0x5A scan 0x2C", "char z", "keydown 0x37 scan 0x08", "char 7",
                          "keyup 0x5A scan 0x2C", "keyup 0x37 scan 0x08"));
  // Characters the layout has no key for arrive all the same.
  for (char32_t ch : {U'é', U'€', U'日'}) {
    ASSERT_TRUE(injector->character_key(ch, true));
    ASSERT_TRUE(injector->character_key(ch, false));
  }
  ASSERT_TRUE(injector->character_key(U'😀', true));
  ASSERT_TRUE(injector->character_key(U'😀', false));
  EXPECT_EQ(recorder->typed(), wide("é€日😀"));
}

TEST_F(Win32InjectorTest, TextArrivesWhateverTheLayout) {
  auto recorder = recorder_under_pointer();
  const std::string texts[] = {
      "Hello, World! 42",
      "è perché così? già, più €",
      "日本語 ñ ß Ω 😀\tfine",
      std::string(256, 'x'),
  };
  for (const std::string& text : texts) {
    ASSERT_TRUE(injector->type_text(text));
    EXPECT_EQ(recorder->typed(), wide(text));
  }
}

TEST_F(Win32InjectorTest, TextIgnoresTheModifiersTheOperatorHolds) {
  auto recorder = recorder_under_pointer();
  ASSERT_TRUE(injector->virtual_key(platform::vk::kShift, true));
  ASSERT_TRUE(injector->type_text("abc"));
  EXPECT_EQ(recorder->typed(), L"abc");
  EXPECT_TRUE(key_is_down(VK_SHIFT));  // still held afterwards
  ASSERT_TRUE(injector->character_key(U'a', true));
  ASSERT_TRUE(injector->character_key(U'a', false));
  EXPECT_EQ(recorder->typed(), L"A");
  ASSERT_TRUE(injector->virtual_key(platform::vk::kShift, false));

  // Control and Alt would turn letters into shortcuts and menu keys.
  ASSERT_TRUE(injector->virtual_key(platform::vk::kControl, true));
  ASSERT_TRUE(injector->virtual_key(platform::vk::kMenu, true));
  recorder->take();
  ASSERT_TRUE(injector->type_text("vé"));
  const auto received = recorder->take();
  EXPECT_THAT(received, Contains("char v"));
  EXPECT_THAT(received, Contains("char é"));
  EXPECT_THAT(received, Not(Contains(StartsWith("syschar"))));
  EXPECT_TRUE(key_is_down(VK_CONTROL));
  EXPECT_TRUE(key_is_down(VK_MENU));
}

TEST_F(Win32InjectorTest, ResetReleasesEverythingHeld) {
  auto recorder = recorder_under_pointer();
  namespace vk = platform::vk;
  ASSERT_TRUE(injector->virtual_key(vk::kShift, true));
  ASSERT_TRUE(injector->virtual_key(vk::kRMenu, true));
  ASSERT_TRUE(injector->virtual_key(vk::kLWin, true));
  ASSERT_TRUE(injector->virtual_key(vk::kLeft, true));
  ASSERT_TRUE(injector->character_key(U'q', true));
  ASSERT_TRUE(injector->character_key(U';', true));  // outside the reset's list
  ASSERT_TRUE(injector->character_key(U'ß', true));  // no key on the layout
  ASSERT_TRUE(injector->button(MouseButton::kMiddle, true));
  ASSERT_TRUE(injector->button(MouseButton::kLeft, true));
  recorder->take();
  const int held[] = {VK_SHIFT, VK_MENU,  VK_RMENU,   VK_LWIN,   VK_LEFT,
                      'Q',      VK_OEM_1, VK_MBUTTON, VK_LBUTTON};
  for (int k : held) EXPECT_TRUE(key_is_down(k)) << std::hex << k;

  HostState state;  // control off: the Reset runs all the same
  input::handle_event(ev::Reset{}, *injector, state);
  for (int k : held) EXPECT_FALSE(key_is_down(k)) << std::hex << k;
  const auto received = recorder->take();
  for (const char* up : {"mbuttonup 100,50", "lbuttonup 100,50", "keyup 0x51 scan 0x10",
                         "keyup 0xBA scan 0x27", "keyup 0x25 scan 0x4B ext"})
    EXPECT_THAT(received, Contains(up));
  EXPECT_THAT(received, Not(Contains(StartsWith("char"))));

  // Nothing is held any more: destroying the injector sends nothing.
  injector.reset();
  EXPECT_THAT(recorder->take(), IsEmpty());
}

// Holds keys down from the X side (Wine's own keyboard: the person at the
// machine), until destroyed.
class XKeysHeld {
 public:
  explicit XKeysHeld(std::string keys) : keys_(std::move(keys)) {
    ok_ = testing::run_unix("xdotool keydown " + keys_).has_value();
  }
  ~XKeysHeld() { testing::run_unix("xdotool keyup " + keys_); }
  bool ok() const { return ok_; }

 private:
  std::string keys_;
  bool ok_ = false;
};

bool becomes_down(InputRecorder& recorder, int vk) {
  for (int i = 0; i < 200 && !key_is_down(vk); ++i) {
    recorder.take();
    Sleep(10);
  }
  return key_is_down(vk);
}

std::vector<std::string> key_releases(const std::vector<std::string>& received) {
  std::vector<std::string> ups;
  for (const std::string& r : received)
    if (r.rfind("keyup", 0) == 0 || r.rfind("syskeyup", 0) == 0) ups.push_back(r);
  return ups;
}

TEST_F(Win32InjectorTest, RevocationReleasesOnlyWhatTheOperatorPressed) {
  // Over an ordinary window, which answers a right-button release with its
  // context menu; the Reset through the injector itself and through the
  // worker's record of what the operator holds.
  auto recorder = recorder_under_pointer();
  input::TrackedInjector tracked(*injector);
  HostState state;  // control off, as after a revocation
  const std::pair<const char*, InputInjector*> revokers[] = {{"injector", injector.get()},
                                                             {"worker", &tracked}};
  for (const auto& [name, revoker] : revokers) {
    input::handle_event(ev::Reset{}, *revoker, state);
    EXPECT_THAT(recorder->take(), IsEmpty()) << name << ": nothing held, nothing sent";
  }

  // The person at the machine holds a key, the operator a button and keys.
  XKeysHeld user("w");
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(becomes_down(*recorder, 'W'));
  ASSERT_TRUE(tracked.button(MouseButton::kRight, true));
  ASSERT_TRUE(tracked.virtual_key(platform::vk::kControl, true));
  ASSERT_TRUE(tracked.character_key(U'q', true));
  recorder->take();
  for (const auto& [name, revoker] : revokers) input::handle_event(ev::Reset{}, *revoker, state);
  const auto received = recorder->take();
  // The operator's own press and release: the menu belongs to a whole click.
  EXPECT_THAT(received, Contains("rbuttonup 100,50").Times(1));
  EXPECT_THAT(received, Contains(StartsWith("contextmenu")).Times(1));
  EXPECT_THAT(key_releases(received),
              ElementsAre(StartsWith("keyup 0x11"), StartsWith("keyup 0x51")));
  for (int k : {VK_RBUTTON, VK_CONTROL, int{'Q'}}) EXPECT_FALSE(key_is_down(k)) << std::hex << k;
  EXPECT_TRUE(key_is_down('W')) << "the user's key was lifted";
}

TEST_F(Win32InjectorTest, APauseReleasesWhatTheHostHoldsNotWhatTheUserHolds) {
  auto recorder = recorder_under_pointer();
  input::TrackedInjector tracked(*injector);
  ASSERT_TRUE(tracked.virtual_key(platform::vk::kControl, true));
  ASSERT_TRUE(tracked.character_key(U'q', true));
  ASSERT_TRUE(tracked.button(MouseButton::kRight, true));
  // The user holds Shift on the machine's own keyboard: the pause begins.
  XKeysHeld user("shift");
  ASSERT_TRUE(user.ok());
  ASSERT_TRUE(becomes_down(*recorder, VK_SHIFT));
  HostState state;
  state.control_enabled = true;
  input::handle_event(ev::ReleaseHeld{}, tracked, state);
  EXPECT_FALSE(key_is_down(VK_CONTROL));
  EXPECT_FALSE(key_is_down('Q'));
  EXPECT_FALSE(key_is_down(VK_RBUTTON));
  EXPECT_TRUE(key_is_down(VK_SHIFT)) << "the user's Shift was lifted";
  // A letter the user types now is a capital.
  recorder->take();
  ASSERT_TRUE(testing::run_unix("xdotool key k"));
  std::wstring typed;
  for (int i = 0; i < 100 && typed.empty(); ++i) {
    Sleep(10);
    typed = recorder->typed();
  }
  EXPECT_EQ(typed, L"K");
}

}  // namespace
}  // namespace veltra
