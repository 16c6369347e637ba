/*
 * Reads the calling thread's own CPU clock and adds its seconds and nanoseconds into one duration.
 */
#include <time.h>

#include "platform/cpu_time.h"

namespace veltra::platform {

std::chrono::nanoseconds thread_cpu_time() {
  timespec t{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return {};
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace veltra::platform
