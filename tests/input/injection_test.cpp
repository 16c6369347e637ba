#include "input/injection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "input/fake_injector.h"
#include "support/captured_output.h"

namespace veltra::input {
namespace {

using ::testing::ElementsAre;
using testing::FakeInjector;
using testing::InjectorLog;
using namespace std::chrono_literals;

InjectorFactory fake_factory(std::shared_ptr<InjectorLog> log, Rect screen = {0, 0, 1920, 1080}) {
  return [log, screen]() -> Expected<std::unique_ptr<platform::InputInjector>> {
    return std::unique_ptr<platform::InputInjector>(std::make_unique<FakeInjector>(log, screen));
  };
}

template <class Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 500; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(InjectionQueue, FullQueueShedsMovesAndResetsForAnythingElse) {
  auto queue = std::make_shared<InjectionQueue>(256);
  veltra::testing::CapturedOutput err(2);
  for (int i = 0; i < 256; ++i) queue_event(queue, ev::Move{0.5, 0.5});
  queue_event(queue, ev::Move{0.1, 0.1});  // shed silently
  EXPECT_EQ(queue->size(), 256u);
  EXPECT_EQ(err.text(), "");

  // A press finds the queue full: it is dropped, and the command waits until
  // the worker frees a place for a Reset.
  std::atomic<bool> returned{false};
  std::thread command([&] {
    queue_event(queue, ev::Down{"l", 0.5, 0.5});
    returned = true;
  });
  ASSERT_TRUE(eventually([&] { return !err.text().empty(); }));
  EXPECT_EQ(err.text(), "[input] coda piena: reset di sicurezza\n");
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned);

  ASSERT_TRUE(queue->pop());  // the worker takes one event
  command.join();
  EXPECT_EQ(queue->size(), 256u);
  int moves = 0;
  std::optional<InputEvent> last;
  for (int i = 0; i < 256; ++i) {
    last = queue->pop();
    moves += std::holds_alternative<ev::Move>(*last);
  }
  EXPECT_EQ(moves, 255);
  EXPECT_TRUE(std::holds_alternative<ev::Reset>(*last));
}

TEST(InjectionQueue, MissingWorkerOrQueue) {
  auto queue = std::make_shared<InjectionQueue>(4);
  queue->close();
  veltra::testing::CapturedOutput err(2);
  queue_event(queue, ev::Move{0.5, 0.5});
  queue_event(queue, ev::Key{"Enter", true});
  safety_reset(queue);  // neither waits nor writes
  queue_event(nullptr, ev::Key{"Enter", true});
  safety_reset(nullptr);
  EXPECT_EQ(err.text(),
            "[input] thread di injection non disponibile\n"
            "[input] thread di injection non disponibile\n");
}

TEST(InjectionQueue, ASafetyResetWaitsAtMostASecondForAStuckInjector) {
  HostState state;
  state.control_enabled = true;
  auto queue = std::make_shared<InjectionQueue>(256);
  auto log = std::make_shared<InjectorLog>();
  log->hold("vk");  // a named key's platform call never returns
  std::thread worker([&] {
    veltra::testing::CapturedOutput out(1);
    run_injection_worker(*queue, state, fake_factory(log));
  });
  // However the test ends, the worker is let go and joined.
  struct Joiner {
    std::function<void()> stop;
    ~Joiner() { stop(); }
  } joiner{[&] {
    log->let_go();
    queue->close();
    if (worker.joinable()) worker.join();
  }};
  queue_event(queue, ev::Key{"ShiftLeft", true});
  ASSERT_TRUE(log->wait_for(1));
  for (int i = 0; i < 256; ++i) queue_event(queue, ev::Key{"KeyA", i % 2 == 0});
  ASSERT_EQ(queue->size(), 256u);

  // Both ways the UI thread asks for a reset: an event that finds the queue
  // full, then revocation as set_control_enabled(false) does it.
  const std::string late =
      "[input] injection ferma da 1000 ms: il reset di sicurezza prende il posto "
      "dell'ultimo evento in coda\n";
  const std::function<void()> ui_calls[] = {
      [&] {
        queue_event(queue, ev::Down{"l", 0.5, 0.5});
      },
      [&] {
        state.control_enabled = false;
        safety_reset(queue);
      },
  };
  const std::string lines[] = {"[input] coda piena: reset di sicurezza\n" + late, late};
  for (size_t i = 0; i < 2; ++i) {
    veltra::testing::CapturedOutput err(2);
    const auto started = std::chrono::steady_clock::now();
    auto call = std::async(std::launch::async, ui_calls[i]);
    const bool returned = call.wait_for(3s) == std::future_status::ready;
    if (!returned) log->let_go();  // unfreezes the call so the test can end
    call.wait();
    ASSERT_TRUE(returned) << "the UI thread waited as long as the injector was stuck";
    EXPECT_GE(std::chrono::steady_clock::now() - started, kResetWait * 9 / 10);
    EXPECT_EQ(err.text(), lines[i]);
    EXPECT_EQ(queue->size(), 256u);  // the Reset took the newest event's place
  }

  // Once the platform call returns, the queued events meet the gate and the
  // Reset still runs, once, last.
  log->let_go();
  ASSERT_TRUE(eventually([&] {
    const auto calls = log->calls();
    return !calls.empty() && calls.back() == "release held";
  }));
  joiner.stop();
  auto calls = log->calls();
  EXPECT_EQ(calls.front(), "vk 0x10 down");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "release held"), 1);
  calls.erase(calls.begin());
  calls.pop_back();
  for (const auto& call : calls) EXPECT_THAT(call, ::testing::EndsWith("up")) << call;
}

TEST(InjectionWorker, StartsOnThePrimaryScreenAndCarriesOutEventsInOrder) {
  HostState state;
  state.control_enabled = true;
  auto queue = std::make_shared<InjectionQueue>(256);
  auto log = std::make_shared<InjectorLog>();
  std::string written;
  {
    veltra::testing::CapturedOutput out(1);
    start_injection_worker(queue, state, fake_factory(log, {0, 0, 1280, 1024}));
    queue_event(queue, ev::Move{1.0, 1.0});
    queue_event(queue, ev::Key{"Enter", true});
    queue_event(queue, ev::Text{"ciao"});
    log->wait_for(3);
    written = out.text();
  }
  queue->close();  // the worker ends once the queue is closed and drained
  EXPECT_THAT(log->calls(), ElementsAre("move 1279 1023", "vk 0x0D down", "text ciao"));
  EXPECT_EQ(written, "[input] spazio coordinate: 1280x1024 @ (0,0)\n");
}

TEST(InjectionWorker, RevokingControlDiscardsQueuedEventsBeforeTheReset) {
  HostState state;
  state.control_enabled = true;
  auto queue = std::make_shared<InjectionQueue>(256);
  queue_event(queue, ev::Key{"ShiftLeft", true});
  queue_event(queue, ev::Move{0.5, 0.5});
  // Revocation as set_control_enabled(false) does it: store, then reset.
  state.control_enabled = false;
  safety_reset(queue);
  queue_event(queue, ev::Down{"l", 0.5, 0.5});
  queue->close();

  auto log = std::make_shared<InjectorLog>();
  {
    veltra::testing::CapturedOutput out(1);
    run_injection_worker(*queue, state, fake_factory(log));  // returns once drained
  }
  // The Reset ran (its sweep finds nothing the operator holds, so only its
  // last step reaches the injector), and nothing queued before or after it.
  EXPECT_THAT(log->calls(), ::testing::ElementsAre("release held"));
}

TEST(InjectionWorker, EndsWhenTheScreenCannotBeRead) {
  const std::pair<InjectorFactory, std::string> cases[] = {
      {[]() -> Expected<std::unique_ptr<platform::InputInjector>> {
         return Expected<std::unique_ptr<platform::InputInjector>>::failure("display assente");
       },
       "[input] main_display() fallita: display assente\n"},
      {fake_factory(std::make_shared<InjectorLog>(), {0, 0, 0, 1080}),
       "[input] main_display() fallita: le dimensioni dello schermo non sono disponibili\n"},
  };
  for (const auto& [factory, line] : cases) {
    HostState state;
    auto queue = std::make_shared<InjectionQueue>(256);
    veltra::testing::CapturedOutput err(2);
    start_injection_worker(queue, state, factory);
    ASSERT_TRUE(eventually([&] { return !err.text().empty(); }));
    EXPECT_EQ(err.text(), line);
    EXPECT_EQ(load(state.coordinate_space), (Rect{0, 0, 0, 0}));

    // From now on every event reports the missing worker.
    ASSERT_TRUE(
        eventually([&] { return queue->try_push(ev::Reset{}) == InjectionQueue::Push::kClosed; }));
    queue_event(queue, ev::Move{0.5, 0.5});
    EXPECT_EQ(err.text(), line + "[input] thread di injection non disponibile\n");
  }
}

}  // namespace
}  // namespace veltra::input
