#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace veltra::input {

/// How long remote input stays paused after the last local event.
inline constexpr std::chrono::milliseconds kLocalPauseLength{1000};

/// "The local user comes first": while the person at the machine uses mouse or
/// keyboard, the operator's input waits. A pause covers [t, t + 1000 ms) after
/// each local event at t; later local events extend it. Pure logic on the
/// times it is given; one writer (the local-input watcher) and any number of
/// readers (the injection worker, the UI thread), all through one atomic.
class LocalPause {
 public:
  using Clock = std::chrono::steady_clock;

  /// Records a local event at `now`. True when it starts a new pause (none
  /// was running at `now`): the caller then releases what the operator holds,
  /// once per pause.
  bool local_event(Clock::time_point now);

  /// Whether remote input is paused at `now`.
  bool paused(Clock::time_point now) const;

  /// Time left of the pause at `now`, rounded up to whole milliseconds (never
  /// 0 while paused); 0 when not paused.
  std::chrono::milliseconds remaining(Clock::time_point now) const;

 private:
  static int64_t ticks(Clock::time_point t) { return t.time_since_epoch().count(); }

  // End of the pause in clock ticks (exclusive); the lowest value: never paused.
  std::atomic<int64_t> until_{std::numeric_limits<int64_t>::min()};
};

}  // namespace veltra::input
