// The Windows local-input watch under Wine: input synthesised with SendInput
// (the host's own way) is not local; input that comes from the X side
// (xdotool on Wine's display, which Wine takes as the machine's own mouse and
// keyboard) is.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "input/win32_input_recorder.h"
#include "platform/input_injector.h"
#include "platform/local_input.h"
#include "support/wine_unix.h"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using platform::LocalInputWatch;

// Runs this thread's messages (the test window's).
void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// The watch on a thread of its own, as in the host, counting local input.
class Watcher {
 public:
  Watcher() {
    thread_ = std::thread([this] {
      auto made = LocalInputWatch::Create();
      if (!made) {
        error_ = made.error();
        ready_ = true;
        return;
      }
      ready_ = true;
      while (!stop_)
        if ((*made)->wait_local(50ms) == LocalInputWatch::Wait::kLocal) ++seen_;
    });
    while (!ready_) std::this_thread::sleep_for(5ms);
  }
  ~Watcher() {
    stop_ = true;
    thread_.join();
  }
  const std::string& error() const { return error_; }
  int seen() const { return seen_; }
  // Waits up to `limit` for the count to pass `before`.
  bool more_than(int before, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (seen_ <= before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return seen_ > before;
  }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false}, stop_{false};
  std::atomic<int> seen_{0};
  std::string error_;
};

TEST(LocalInputWin32, InjectedInputIsNotLocalInputFromTheXSideIs) {
  testing::InputRecorder window(RECT{100, 100, 700, 500});
  auto made = platform::InputInjector::Create();
  ASSERT_TRUE(made) << made.error();
  auto& injector = **made;
  Watcher watcher;
  ASSERT_EQ(watcher.error(), "");
  std::this_thread::sleep_for(300ms);  // whatever was under way settles
  window.take();

  // The host's own input, through SendInput.
  int before = watcher.seen();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(injector.move_to(200 + 20 * i, 200 + 10 * i));
    pump();
  }
  ASSERT_TRUE(injector.button(platform::MouseButton::kLeft, true));
  ASSERT_TRUE(injector.button(platform::MouseButton::kLeft, false));
  ASSERT_TRUE(injector.scroll(platform::WheelAxis::kVertical, 1));
  ASSERT_TRUE(injector.virtual_key(platform::vk::kShift, true));
  ASSERT_TRUE(injector.virtual_key(platform::vk::kShift, false));
  ASSERT_TRUE(injector.type_text("ok"));
  for (int i = 0; i < 30; ++i) {
    pump();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(watcher.seen(), before) << "injected input counted as local";

  // The person at the machine, as Wine sees it: X-side pointer moves, a click, a key.
  const char* commands[] = {"xdotool mousemove 300 300", "xdotool mousemove 420 330",
                            "xdotool click 1", "xdotool key x"};
  for (const char* command : commands) {
    before = watcher.seen();
    ASSERT_TRUE(testing::run_unix(command)) << command;
    bool seen = false;
    for (int i = 0; i < 150 && !seen; ++i) {
      pump();
      seen = watcher.more_than(before, 20ms);
    }
    EXPECT_TRUE(seen) << command;
  }
}

}  // namespace
}  // namespace veltra
