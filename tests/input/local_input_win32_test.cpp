// The Windows local-input watch under Wine: input synthesised with SendInput
// (the host's own way) is not local; input that comes from the X side
// (xdotool on Wine's display, which Wine takes as the machine's own mouse and
// keyboard) is.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/host_state.h"
#include "input/injection.h"
#include "input/local_first.h"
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
      auto made = LocalInputWatch::Create([this](auto) { ++noted_; });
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
  int noted() const { return noted_; }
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
  std::atomic<int> seen_{0}, noted_{0};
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

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

POINT cursor() {
  POINT p{};
  GetCursorPos(&p);
  return p;
}

TEST(LocalFirstWin32, LocalInputPausesTheOperatorReleasesTheHeldShiftThenLetsHimBack) {
  testing::InputRecorder window(RECT{100, 100, 700, 500});
  ASSERT_TRUE(window.ready());
  // As the host runs them: worker and watcher on threads of their own, never
  // joined, so what they use lives on.
  auto* state = new HostState();
  auto* pause = new input::LocalPause();
  auto queue = std::make_shared<InjectionQueue>(256);
  state->control_enabled = true;
  input::start_injection_worker(queue, *state, pause);
  input::start_local_input_watch(*pause, *state, queue);
  struct Closer {
    std::shared_ptr<InjectionQueue> q;
    ~Closer() { q->close(); }
  } closer{queue};
  using Clock = input::LocalPause::Clock;
  auto pump_for = [](std::chrono::milliseconds d) {
    const auto end = Clock::now() + d;
    while (Clock::now() < end) {
      pump();
      std::this_thread::sleep_for(10ms);
    }
  };

  // The operator holds Shift.
  std::this_thread::sleep_for(300ms);
  window.take();
  input::queue_event(queue, ev::Key{"ShiftLeft", true});
  pump_for(300ms);
  ASSERT_TRUE(has_line(window.take(), "keydown 0x10"));
  EXPECT_FALSE(pause->paused(Clock::now())) << "the operator's own input paused remote input";

  // The user moves the mouse (the X side: Wine's own hardware input).
  ASSERT_TRUE(testing::run_unix("xdotool mousemove 400 300 sleep 0.2 mousemove 420 310"));
  for (int i = 0; i < 300 && !pause->paused(Clock::now()); ++i) pump_for(10ms);
  ASSERT_TRUE(pause->paused(Clock::now()));
  pump_for(200ms);
  EXPECT_TRUE(has_line(window.take(), "keyup 0x10")) << "Shift still held";

  // The operator's move during the pause is dropped.
  const POINT before = cursor();
  input::queue_event(queue, ev::Move{0.1, 0.1});  // pixel 192,108 of the primary screen
  pump_for(200ms);
  EXPECT_TRUE(pause->paused(Clock::now())) << "the machine was too slow for this test";
  EXPECT_EQ(cursor().x, before.x);
  EXPECT_EQ(cursor().y, before.y);

  // After the pause it arrives; consent untouched.
  while (pause->paused(Clock::now())) pump_for(20ms);
  input::queue_event(queue, ev::Move{0.1, 0.1});
  bool arrived = false;
  for (int i = 0; i < 200 && !arrived; ++i) {
    pump_for(10ms);
    arrived = cursor().x == 192 && cursor().y == 108;
  }
  EXPECT_TRUE(arrived) << cursor().x << "," << cursor().y;
  EXPECT_TRUE(state->control_enabled.load());
}

/// Standard output turned into a pipe that is full and that nobody reads,
/// until destroyed: every line written meanwhile waits.
class FullStdout {
 public:
  FullStdout() {
    if (!CreatePipe(&read_, &write_, nullptr, 4096)) return;
    filler_ = std::thread([this] {
      const std::string chunk(1024, 'x');
      DWORD n = 0;
      while (!stop_ && WriteFile(write_, chunk.data(), 1024, &n, nullptr)) ++chunks_;
    });
    // Full once the filler stops getting anywhere.
    int last = -1;
    while (chunks_ != last) {
      last = chunks_;
      std::this_thread::sleep_for(300ms);
    }
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, write_);
  }
  ~FullStdout() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    stop_ = true;
    // Now somebody reads: the filler and every waiting line get through.
    std::thread drain([this] {
      char buf[4096];
      DWORD n = 0;
      while (ReadFile(read_, buf, sizeof buf, &n, nullptr) && n > 0) {
      }
    });
    filler_.join();
    std::this_thread::sleep_for(100ms);  // lets a line that waited finish
    CloseHandle(write_);                 // the reader then sees the end
    drain.join();
    CloseHandle(read_);
  }
  bool ready() const { return chunks_ > 0; }

 private:
  HANDLE read_ = nullptr, write_ = nullptr, saved_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> chunks_{0};
  std::thread filler_;
};

TEST(LocalFirstWin32, ThePauseHoldsWhileTheOutputWaitsForAReaderThatNeverComes) {
  // Output goes to a full pipe nobody reads: the watcher's "in pausa" line
  // waits for ever. The hooks' own thread must not: local input for 3 s, far
  // past a pause's length, keeps the operator paused all along.
  testing::InputRecorder window(RECT{100, 100, 700, 500});
  ASSERT_TRUE(window.ready());
  FullStdout full;
  ASSERT_TRUE(full.ready());
  // As the host runs them: never joined, so what they use lives on.
  auto* state = new HostState();
  auto* pause = new input::LocalPause();
  auto queue = std::make_shared<InjectionQueue>(256);
  state->control_enabled = true;
  input::start_local_input_watch(*pause, *state, queue);
  std::this_thread::sleep_for(300ms);
  window.take();

  using Clock = input::LocalPause::Clock;
  std::atomic<bool> moving{true};
  std::thread user([&] {
    testing::run_unix(
        "for i in $(seq 1 30); do xdotool mousemove $((300 + i * 5)) 300; sleep 0.1; done");
    moving = false;
  });
  bool began = false, paused_all_along = true;
  int samples = 0;
  while (moving) {
    pump();
    const bool paused = pause->paused(Clock::now());
    began = began || paused;
    if (began) {
      paused_all_along = paused_all_along && paused;
      ++samples;
    }
    std::this_thread::sleep_for(10ms);
  }
  user.join();
  EXPECT_TRUE(began) << "local input not noticed";
  EXPECT_TRUE(paused_all_along) << "the pause ended while the user went on";
  EXPECT_GT(samples, 150);  // the pause was watched for most of the 3 s
  ASSERT_GE(queue->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::ReleaseHeld>(*queue->pop()));
  queue->close();
}

}  // namespace
}  // namespace veltra
