#include "input/local_first.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>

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
  EXPECT_EQ(count("vk 0x10 up"), 2);  // the pause's own release, then the marker's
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

/// Plays a script of waits, then reports a broken watch.
class ScriptedWatch final : public platform::LocalInputWatch {
 public:
  explicit ScriptedWatch(std::deque<Wait> script) : script_(std::move(script)) {}
  Wait wait_local(std::chrono::milliseconds) override {
    if (script_.empty()) return Wait::kBroken;
    const Wait w = script_.front();
    script_.pop_front();
    return w;
  }

 private:
  std::deque<Wait> script_;
};

TEST(LocalFirst, TheWatcherReportsLocalInputUntilItsWatchBreaks) {
  using W = platform::LocalInputWatch::Wait;
  HostState state;
  state.control_enabled = true;
  LocalPause pause;
  InjectionQueue queue(256);
  veltra::testing::CapturedOutput out(1), err(2);
  run_local_input_watch(pause, state, queue, [] {
    return Expected<std::unique_ptr<platform::LocalInputWatch>>(
        std::make_unique<ScriptedWatch>(std::deque<W>{W::kTimeout, W::kLocal, W::kLocal}));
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
  run_local_input_watch(pause, state, queue, [] {
    return Expected<std::unique_ptr<platform::LocalInputWatch>>::failure(
        "il server X non offre XInput 2.2");
  });
  EXPECT_EQ(err.text(),
            "[input] rilevamento dell'input locale non disponibile: il server X non offre XInput "
            "2.2\n");
  EXPECT_FALSE(pause.paused(Clock::now()));
}

}  // namespace
}  // namespace veltra::input
