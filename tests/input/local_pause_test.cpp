#include "input/local_pause.h"

#include <gtest/gtest.h>

namespace veltra::input {
namespace {

using namespace std::chrono_literals;
using Clock = LocalPause::Clock;

TEST(LocalPause, FollowsLocalEventsOnAFakeClock) {
  // One pause, step by step: each row either reports a local event at `at`
  // (expecting whether it starts a new pause) or asks the state at `at`.
  enum Kind { kEvent, kAsk };
  struct Step {
    Kind kind;
    Clock::duration at;
    bool expected;  // kEvent: a new pause starts; kAsk: paused
    int64_t remaining_ms;
  };
  const Step steps[] = {
      {kAsk, 0ms, false, 0},       // before any local event
      {kEvent, 0ms, true, 0},      // the first one starts a pause
      {kAsk, 0ms, true, 1000},     //
      {kAsk, 999ms, true, 1},      //
      {kAsk, 999500us, true, 1},   // rounded up: never 0 while paused
      {kAsk, 1000ms, false, 0},    // exactly 1000 ms after the event: over
      {kEvent, 1000ms, true, 0},   // an event at the edge starts the next pause
      {kEvent, 1400ms, false, 0},  // during it: extends it, no new pause
      {kEvent, 1300ms, false, 0},  // a late report changes nothing
      {kAsk, 2000ms, true, 400},   // 1000 ms after the first would have ended it
      {kAsk, 2399ms, true, 1},     //
      {kAsk, 2400ms, false, 0},    // 1000 ms after the last local event
      {kAsk, 5000ms, false, 0},    // and long after
      {kEvent, 5000ms, true, 0},   // a later event: a new pause again
      {kAsk, 5999ms, true, 1},     //
  };
  const Clock::time_point t0 = Clock::now();
  LocalPause pause;
  for (const Step& s : steps) {
    const auto at = t0 + s.at;
    const auto where = std::chrono::duration_cast<std::chrono::microseconds>(s.at).count();
    if (s.kind == kEvent) {
      EXPECT_EQ(pause.local_event(at), s.expected) << "event at " << where << " us";
    } else {
      EXPECT_EQ(pause.paused(at), s.expected) << "asked at " << where << " us";
      EXPECT_EQ(pause.remaining(at).count(), s.remaining_ms) << "asked at " << where << " us";
    }
  }
}

TEST(LocalPause, ClockValuesFarFromTheFirstEventDoNotOverflow) {
  LocalPause pause;
  EXPECT_FALSE(pause.paused(Clock::time_point::max()));
  EXPECT_EQ(pause.remaining(Clock::time_point::max()).count(), 0);
  EXPECT_EQ(pause.remaining(Clock::time_point{}).count(), 0);
}

}  // namespace
}  // namespace veltra::input
