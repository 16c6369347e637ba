#include "input/local_pause.h"

namespace veltra::input {

bool LocalPause::local_event(Clock::time_point now) {
  const int64_t end = ticks(now + kLocalPauseLength);
  int64_t previous = until_.load();
  // Only ever moves forward: an event older than the pause's end leaves it.
  while (previous < end && !until_.compare_exchange_weak(previous, end)) {
  }
  return ticks(now) >= previous;
}

bool LocalPause::paused(Clock::time_point now) const {
  return ticks(now) < until_.load();
}

std::chrono::milliseconds LocalPause::remaining(Clock::time_point now) const {
  const int64_t until = until_.load();
  if (ticks(now) >= until) return std::chrono::milliseconds{0};
  return std::chrono::ceil<std::chrono::milliseconds>(Clock::duration{until - ticks(now)});
}

}  // namespace veltra::input
