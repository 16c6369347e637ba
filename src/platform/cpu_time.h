#pragma once

#include <chrono>

namespace veltra::platform {

/// Processor time the calling thread has used so far (user and kernel), for
/// measurements: the difference of two readings on one thread is the work
/// done in between, whatever else the machine runs. Zero where the system
/// cannot tell. Any thread.
std::chrono::nanoseconds thread_cpu_time();

}  // namespace veltra::platform
