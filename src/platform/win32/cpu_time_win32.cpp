/*
 * Adds up the kernel and user time the calling thread has used so far, giving zero when the query
 * fails.
 */
#include <windows.h>

#include "platform/cpu_time.h"

namespace veltra::platform {

std::chrono::nanoseconds thread_cpu_time() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
  const auto ticks = [](const FILETIME& f) {
    // Widened first: shifting a 32-bit DWORD by 32 would be undefined.
    return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
  };
  // FILETIME counts 100-nanosecond intervals.
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);
}

}  // namespace veltra::platform
