// What the operator's input holds, and the start of a local pause releasing
// only that, against a fake desktop with Windows' rule: one system-wide key
// and button state, where a release lifts the key whoever pressed it.

#include "input/tracked_injector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "input/fake_injector.h"
#include "input/injection.h"
#include "input/local_first.h"
#include "support/captured_output.h"

namespace veltra::input {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeInjector;
using testing::InjectorLog;
using ::testing::IsEmpty;

TEST(TrackedInjector, ReleasesWhatWasPressedAndNotReleasedThenTheInnerRest) {
  auto log = std::make_shared<InjectorLog>();
  FakeInjector fake(log);
  TrackedInjector tracked(fake);
  EXPECT_FALSE(tracked.holds_anything());
  namespace vk = platform::vk;
  using platform::MouseButton;
  ASSERT_TRUE(tracked.button(MouseButton::kRight, true));
  ASSERT_TRUE(tracked.button(MouseButton::kLeft, true));
  ASSERT_TRUE(tracked.button(MouseButton::kLeft, false));  // a click: nothing left held
  ASSERT_TRUE(tracked.virtual_key(vk::kShift, true));
  ASSERT_TRUE(tracked.virtual_key(vk::kShift, true));  // auto-repeat: still one key
  ASSERT_TRUE(tracked.virtual_key(vk::kEscape, true));
  ASSERT_TRUE(tracked.virtual_key(vk::kEscape, false));
  ASSERT_TRUE(tracked.character_key(U'q', true));
  ASSERT_TRUE(tracked.character_key(U'\u00e8', true));
  ASSERT_TRUE(tracked.character_key(U'w', true));
  ASSERT_TRUE(tracked.character_key(U'w', false));
  ASSERT_TRUE(tracked.type_text("x"));
  ASSERT_TRUE(tracked.scroll(platform::WheelAxis::kVertical, 2));
  log->fail("char", "rifiutato");
  EXPECT_FALSE(tracked.character_key(U'z', true));  // failed: held all the same
  EXPECT_TRUE(tracked.holds_anything());

  log->clear();
  tracked.release_held();
  EXPECT_THAT(log->calls(), ElementsAre("button r up", "vk 0x10 up", "char q up", "char z up",
                                        "char è up", "release held"));
  EXPECT_FALSE(tracked.holds_anything());
  log->clear();
  tracked.release_held();  // nothing twice
  EXPECT_THAT(log->calls(), ElementsAre("release held"));
}

TEST(TrackedInjector, ReleasesNothingItDidNotPress) {
  // A release of what was never pressed through it (the safety reset's sweep,
  // an operator's release after a press that was dropped) never reaches the
  // platform: there it would lift the user's key or open a context menu.
  auto log = std::make_shared<InjectorLog>();
  FakeInjector fake(log);
  TrackedInjector tracked(fake);
  using platform::MouseButton;
  struct Case {
    const char* what;
    std::function<Status(bool)> press;
    const char* up;
  };
  const Case cases[] = {
      {"right button", [&](bool d) { return tracked.button(MouseButton::kRight, d); },
       "button r up"},
      {"Alt", [&](bool d) { return tracked.virtual_key(platform::vk::kMenu, d); }, "vk 0x12 up"},
      {"letter", [&](bool d) { return tracked.character_key(U'w', d); }, "char w up"},
  };
  for (const Case& c : cases) {
    log->clear();
    EXPECT_TRUE(c.press(false)) << c.what;
    EXPECT_THAT(log->calls(), IsEmpty()) << c.what;
    ASSERT_TRUE(c.press(true));
    ASSERT_TRUE(c.press(false));
    ASSERT_TRUE(c.press(false));  // the second release finds nothing held
    EXPECT_THAT(log->calls(), ElementsAre(::testing::EndsWith("down"), c.up)) << c.what;
  }

  // Revoked consent: the whole sweep reaches only what the operator holds.
  ASSERT_TRUE(tracked.button(MouseButton::kLeft, true));
  ASSERT_TRUE(tracked.virtual_key(platform::vk::kShift, true));
  log->clear();
  release_everything(tracked);
  EXPECT_THAT(log->calls(), ElementsAre("button l up", "vk 0x10 up", "release held"));
}

/// Keys and buttons down on the machine: one state for everybody, as on
/// Windows, where an injected release lifts a key the user holds.
class Desktop {
 public:
  void press(const std::string& key) {
    std::lock_guard lock(mu_);
    down_.insert(key);
  }
  void release(const std::string& key) {
    std::lock_guard lock(mu_);
    down_.erase(key);
    ++releases_[key];
  }
  int releases(const std::string& key) const {
    std::lock_guard lock(mu_);
    const auto it = releases_.find(key);
    return it == releases_.end() ? 0 : it->second;
  }
  bool is_down(const std::string& key) const {
    std::lock_guard lock(mu_);
    return down_.count(key) != 0;
  }
  /// The user types a letter key: what arrives in the focused window.
  char typed(char letter) const { return is_down("shift") ? letter - 'a' + 'A' : letter; }

 private:
  mutable std::mutex mu_;
  std::set<std::string> down_;
  std::map<std::string, int> releases_;
};

/// The host's injector on that desktop: its presses and releases change the
/// one state.
class DesktopInjector final : public platform::InputInjector {
 public:
  explicit DesktopInjector(Desktop& desktop) : desktop_(desktop) {}
  Expected<Rect> primary_screen() override { return Rect{0, 0, 1920, 1080}; }
  Status move_to(int32_t, int32_t) override { return {}; }
  Status button(platform::MouseButton b, bool down) override {
    const char* name = b == platform::MouseButton::kLeft     ? "button l"
                       : b == platform::MouseButton::kMiddle ? "button m"
                                                             : "button r";
    return apply(name, down);
  }
  Status scroll(platform::WheelAxis, int32_t) override { return {}; }
  Status virtual_key(uint16_t code, bool down) override {
    if (code == platform::vk::kShift) return apply("shift", down);
    return apply(fmt::format("vk 0x{:02X}", code), down);
  }
  Status character_key(char32_t ch, bool down) override {
    return apply(std::string(1, static_cast<char>(ch)), down);
  }
  Status type_text(std::string_view) override { return {}; }
  void release_held() override {}

 private:
  Status apply(const std::string& key, bool down) {
    down ? desktop_.press(key) : desktop_.release(key);
    return {};
  }
  Desktop& desktop_;
};

TEST(LocalPauseRelease, ThePauseLiftsWhatTheOperatorHoldsNeverWhatTheUserHolds) {
  Desktop desktop;
  HostState state;
  state.control_enabled = true;
  LocalPause pause;
  auto queue = std::make_shared<InjectionQueue>(256);
  veltra::testing::CapturedOutput out(1);
  std::thread worker([&] {
    run_injection_worker(
        *queue, state,
        [&]() -> Expected<std::unique_ptr<platform::InputInjector>> {
          return std::unique_ptr<platform::InputInjector>(
              std::make_unique<DesktopInjector>(desktop));
        },
        &pause);
  });
  struct Joiner {
    std::shared_ptr<InjectionQueue> q;
    std::thread& t;
    ~Joiner() {
      q->close();
      t.join();
    }
  } joiner{queue, worker};
  // Every event queued before a Reset has run once the Reset has (the marker
  // is a key the operator presses, which only the Reset's sweep releases).
  auto settle = [&] {
    const int before = desktop.releases("0");
    queue_event(queue, ev::Key{"Digit0", true});
    queue_event(queue, ev::Reset{});
    for (int i = 0; i < 500 && desktop.releases("0") == before; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_GT(desktop.releases("0"), before);
  };
  auto wait_until_up = [&](const std::string& key) {
    for (int i = 0; i < 500 && desktop.is_down(key); ++i) std::this_thread::sleep_for(10ms);
    return !desktop.is_down(key);
  };

  // The operator holds a letter, Control and the right button (a drag).
  settle();
  queue_event(queue, ev::Key{"KeyA", true});
  queue_event(queue, ev::Key{"ControlLeft", true});
  queue_event(queue, ev::Down{"r", 0.5, 0.5});
  queue_event(queue, ev::Key{"KeyA", false});
  queue_event(queue, ev::Key{"KeyA", true});  // auto-repeat after a release
  for (int i = 0; i < 500 && !desktop.is_down("button r"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(desktop.is_down("a") && desktop.is_down("vk 0x11") && desktop.is_down("button r"));

  // The user presses Shift and the left button: the press starts the pause.
  desktop.press("shift");
  desktop.press("button l");
  on_local_input(pause, state, *queue, LocalPause::Clock::now());
  ASSERT_TRUE(wait_until_up("button r"));
  ASSERT_TRUE(wait_until_up("a"));
  ASSERT_TRUE(wait_until_up("vk 0x11"));
  // The user's own keys are untouched: a letter typed now is a capital, the
  // drag goes on.
  EXPECT_TRUE(desktop.is_down("shift"));
  EXPECT_TRUE(desktop.is_down("button l"));
  EXPECT_EQ(desktop.typed('k'), 'K');

  // A second pause with nothing held by the operator lifts nothing at all.
  while (pause.paused(LocalPause::Clock::now())) std::this_thread::sleep_for(10ms);
  on_local_input(pause, state, *queue, LocalPause::Clock::now());
  queue_event(queue, ev::Key{"ShiftLeft", false});  // dropped: paused
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(desktop.is_down("shift"));

  // Revoked consent: the sweep lifts what the operator holds, the user's keys
  // and buttons stay down.
  while (pause.paused(LocalPause::Clock::now())) std::this_thread::sleep_for(10ms);
  queue_event(queue, ev::Key{"KeyB", true});
  queue_event(queue, ev::Down{"m", 0.5, 0.5});
  for (int i = 0; i < 500 && !desktop.is_down("button m"); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(desktop.is_down("b") && desktop.is_down("button m"));
  state.control_enabled = false;
  queue_event(queue, ev::Reset{});
  ASSERT_TRUE(wait_until_up("b"));
  ASSERT_TRUE(wait_until_up("button m"));
  EXPECT_TRUE(desktop.is_down("shift"));
  EXPECT_TRUE(desktop.is_down("button l"));
}

}  // namespace
}  // namespace veltra::input
