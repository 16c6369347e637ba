#include "input/local_first.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "input/fake_injector.h"
#include "input/injection.h"
#include "support/captured_output.h"

namespace veltra::input {
namespace {

using namespace std::chrono_literals;
using Clock = LocalPause::Clock;
using testing::FakeInjector;
using testing::InjectorLog;

constexpr const char* kPauseLine =
    "[input] in pausa: l'utente sta usando mouse o tastiera (1000 ms)\n";

// Pauses begun: the releases of what the operator holds in the queue.
size_t releases_in(InjectionQueue& queue) {
  size_t n = 0;
  while (queue.size() > 0) n += std::holds_alternative<ev::ReleaseHeld>(*queue.pop());
  return n;
}

TEST(LocalFirst, EachPauseStartsWithOneReleaseOnlyWhileControlIsGranted) {
  struct Case {
    bool control;
    Clock::duration at;
    size_t releases;  // queued by this event
    bool line;
  };
  const Case cases[] = {
      {false, 0ms, 0, false},     // no control: the user's input concerns nobody
      {true, 100ms, 1, true},     // starts a pause: release what the operator holds
      {true, 300ms, 0, false},    // the same pause goes on
      {true, 1299ms, 0, false},   //
      {true, 2299ms, 1, true},    // exactly at its end: the next pause
      {false, 4000ms, 0, false},  // revoked meanwhile
  };
  HostState state;
  LocalPause pause;
  InjectionQueue queue(256);
  const Clock::time_point t0 = Clock::now();
  for (const Case& c : cases) {
    state.control_enabled = c.control;
    veltra::testing::CapturedOutput out(1);
    on_local_input(pause, state, queue, t0 + c.at);
    const auto at = std::chrono::duration_cast<std::chrono::milliseconds>(c.at).count();
    EXPECT_EQ(releases_in(queue), c.releases) << at << " ms";
    EXPECT_EQ(out.text(), c.line ? kPauseLine : "") << at << " ms";
  }
  EXPECT_FALSE(pause.paused(t0 + 4000ms));
}

TEST(LocalFirst, APauseNeverWaitsForRoomInTheQueue) {
  // The watcher may run the system's input hooks: it must not stall behind a
  // busy worker. The release takes the newest event's place, dropped anyway.
  HostState state;
  state.control_enabled = true;
  LocalPause pause;
  InjectionQueue queue(4);
  for (int i = 0; i < 4; ++i) queue.try_push(ev::Move{0.5, 0.5});
  veltra::testing::CapturedOutput out(1);
  const auto t0 = std::chrono::steady_clock::now();
  on_local_input(pause, state, queue, Clock::now());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  ASSERT_EQ(queue.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::holds_alternative<ev::Move>(*queue.pop()));
  EXPECT_TRUE(std::holds_alternative<ev::ReleaseHeld>(*queue.pop()));

  // A safety reset (revoked consent) at the end of a full queue keeps its
  // place: it releases more than the pause would.
  for (int i = 0; i < 3; ++i) queue.try_push(ev::Move{0.5, 0.5});
  queue.try_push(ev::Reset{});
  ASSERT_EQ(queue.size(), 4u);
  on_local_input(pause, state, queue, Clock::now() + 5s);
  ASSERT_EQ(queue.size(), 4u);
  for (int i = 0; i < 3; ++i) queue.pop();
  EXPECT_TRUE(std::holds_alternative<ev::Reset>(*queue.pop()));
}

TEST(LocalFirst, TheWorkerDropsOperatorInputDuringAPauseAndReleasesOnce) {
  HostState state;
  state.control_enabled = true;
  LocalPause pause;
  auto queue = std::make_shared<InjectionQueue>(256);
  auto log = std::make_shared<InjectorLog>();
  veltra::testing::CapturedOutput out(1);  // the worker's lines and the watcher's
  std::thread worker([&] {
    run_injection_worker(
        *queue, state,
        [log]() -> Expected<std::unique_ptr<platform::InputInjector>> {
          return std::unique_ptr<platform::InputInjector>(std::make_unique<FakeInjector>(log));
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
  auto wait_calls = [&](size_t n) { return log->wait_for(n); };
  auto count = [&](const std::string& call) {
    const auto calls = log->calls();
    return std::count(calls.begin(), calls.end(), call);
  };
  auto eventually = [](auto pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
  };

  queue_event(queue, ev::Key{"ShiftLeft", true});
  ASSERT_TRUE(wait_calls(1));
  EXPECT_EQ(log->calls().back(), "vk 0x10 down");

  // The user touches the mouse: 800 ms of pause left, three local events.
  const Clock::time_point start = Clock::now() - 200ms;
  on_local_input(pause, state, *queue, start);
  on_local_input(pause, state, *queue, start + 50ms);
  on_local_input(pause, state, *queue, start + 100ms);
  // Meanwhile the operator goes on; none of it may happen.
  queue_event(queue, ev::Move{0.5, 0.5});
  queue_event(queue, ev::Down{"l", 0.5, 0.5});
  queue_event(queue, ev::Key{"KeyA", true});
  queue_event(queue, ev::Text{"ciao"});
  queue_event(queue, ev::Wheel{0, 3});
  queue_event(queue, ev::Reset{});  // resets always run: the marker that all was taken
  ASSERT_TRUE(eventually([&] { return count("release held") == 2; }));
  EXPECT_TRUE(pause.paused(Clock::now())) << "the machine was too slow for this test";
  // The pause's own release; the marker's sweep finds nothing held any more.
  EXPECT_EQ(count("vk 0x10 up"), 1);
  for (const char* call : {"move 960 540", "button l down", "char a down", "text ciao"})
    EXPECT_EQ(count(call), 0) << call;

  // After the pause the operator's input arrives again; consent was untouched.
  while (pause.paused(Clock::now())) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(state.control_enabled.load());
  const size_t before = log->calls().size();
  queue_event(queue, ev::Move{0.5, 0.5});
  ASSERT_TRUE(wait_calls(before + 1));
  EXPECT_EQ(log->calls().back(), "move 960 540");
  const std::string text = out.text();
  EXPECT_EQ(text.find(kPauseLine), text.rfind(kPauseLine)) << text;
  EXPECT_NE(text.find(kPauseLine), std::string::npos) << text;
}

/// Plays a script of waits (telling its note of each kLocal), then reports a
/// broken watch.
class ScriptedWatch final : public platform::LocalInputWatch {
 public:
  ScriptedWatch(std::deque<Wait> script, Note note)
      : script_(std::move(script)), note_(std::move(note)) {}
  Wait wait_local(std::chrono::milliseconds) override {
    if (script_.empty()) return Wait::kBroken;
    const Wait w = script_.front();
    script_.pop_front();
    if (w == Wait::kLocal) note_(Clock::now());
    return w;
  }

 private:
  std::deque<Wait> script_;
  Note note_;
};

TEST(LocalFirst, TheWatcherReportsLocalInputUntilItsWatchBreaks) {
  using W = platform::LocalInputWatch::Wait;
  HostState state;
  state.control_enabled = true;
  LocalPause pause;
  InjectionQueue queue(256);
  veltra::testing::CapturedOutput out(1), err(2);
  run_local_input_watch(pause, state, queue, [](platform::LocalInputWatch::Note note) {
    return Expected<std::unique_ptr<platform::LocalInputWatch>>(std::make_unique<ScriptedWatch>(
        std::deque<W>{W::kTimeout, W::kLocal, W::kLocal}, std::move(note)));
  });
  EXPECT_TRUE(pause.paused(Clock::now()));
  EXPECT_EQ(releases_in(queue), 1u);
  EXPECT_EQ(out.text(), kPauseLine);
  EXPECT_EQ(err.text(), "[input] rilevamento dell'input locale interrotto\n");
}

TEST(LocalFirst, WithoutAWatchRemoteInputNeverPauses) {
  HostState state;
  state.control_enabled = true;
  LocalPause pause;
  InjectionQueue queue(256);
  veltra::testing::CapturedOutput err(2);
  run_local_input_watch(pause, state, queue, [](platform::LocalInputWatch::Note) {
    return Expected<std::unique_ptr<platform::LocalInputWatch>>::failure(
        "il server X non offre XInput 2.2");
  });
  EXPECT_EQ(err.text(),
            "[input] rilevamento dell'input locale non disponibile: il server X non offre XInput "
            "2.2\n");
  EXPECT_FALSE(pause.paused(Clock::now()));
}

#ifndef _WIN32
/// A watch whose events are seen on a thread of its own, as Windows' hooks
/// are: a local event every 20 ms until stopped.
class HookThreadWatch final : public platform::LocalInputWatch {
 public:
  explicit HookThreadWatch(Note note) {
    hooks_ = std::thread([this, note = std::move(note)] {
      while (!stop_) {
        note(Clock::now());
        {
          std::lock_guard lock(mu_);
          seen_ = true;
        }
        wake_.notify_all();
        std::this_thread::sleep_for(20ms);
      }
      std::lock_guard lock(mu_);
      ended_ = true;
      wake_.notify_all();
    });
  }
  ~HookThreadWatch() override {
    stop_ = true;
    hooks_.join();
  }
  void stop() { stop_ = true; }
  Wait wait_local(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    wake_.wait_for(lock, timeout, [&] { return seen_ || ended_; });
    if (ended_) return Wait::kBroken;
    return std::exchange(seen_, false) ? Wait::kLocal : Wait::kTimeout;
  }

 private:
  std::mutex mu_;
  std::condition_variable wake_;
  bool seen_ = false, ended_ = false;
  std::atomic<bool> stop_{false};
  std::thread hooks_;
};

TEST(LocalFirst, ThePauseHoldsWhileTheWatcherWaitsForItsOutput) {
  // Standard output is a pipe that nobody reads, full already: the watcher's
  // "in pausa" line waits for ever. Local input goes on for 2.5 s, well past
  // a pause's length, and keeps the operator paused all along.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string chunk(4096, 'x');
  while (write(fds[1], chunk.data(), chunk.size()) > 0) {
  }
  while (write(fds[1], "x", 1) > 0) {
  }
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
  std::fflush(stdout);
  const int saved = dup(1);
  ASSERT_GE(saved, 0);

  HostState state;
  state.control_enabled = true;
  LocalPause pause;
  InjectionQueue queue(256);
  HookThreadWatch* watch = nullptr;
  std::atomic<bool> made{false};
  dup2(fds[1], 1);
  std::thread watcher([&] {
    run_local_input_watch(pause, state, queue, [&](platform::LocalInputWatch::Note note) {
      auto w = std::make_unique<HookThreadWatch>(std::move(note));
      watch = w.get();
      made = true;
      return Expected<std::unique_ptr<platform::LocalInputWatch>>(std::move(w));
    });
  });
  // Nothing may be printed while the pipe is full (a failure message would
  // wait too): the findings are checked afterwards.
  while (!made) std::this_thread::sleep_for(1ms);
  // The first local event starts the pause; on a busy machine the hook thread
  // may take a while to run at all.
  const auto started_by = Clock::now() + 5s;
  while (!pause.paused(Clock::now()) && Clock::now() < started_by) {
    std::this_thread::sleep_for(1ms);
  }
  bool paused_all_along = true;
  const auto end = Clock::now() + 2500ms;
  while (Clock::now() < end) {
    paused_all_along = paused_all_along && pause.paused(Clock::now());
    std::this_thread::sleep_for(5ms);
  }
  const size_t queued = queue.size();
  const bool released = queued == 1 && std::holds_alternative<ev::ReleaseHeld>(*queue.pop());

  // The reader comes at last: the line goes out and the watcher ends.
  watch->stop();
  dup2(saved, 1);
  close(saved);
  close(fds[1]);
  std::thread reader([&] {
    char buf[4096];
    while (read(fds[0], buf, sizeof buf) > 0) {
    }
  });
  veltra::testing::CapturedOutput err(2);
  watcher.join();
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(paused_all_along);
  EXPECT_TRUE(released) << queued << " events queued";
}
#endif

}  // namespace
}  // namespace veltra::input
