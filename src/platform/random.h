#pragma once

#include <cstdint>
#include <span>

namespace veltra::platform {

/// Fills `out` from the system's cryptographically secure random source
/// (getrandom on Linux, BCryptGenRandom on Windows). Returns false when the
/// source fails. Any thread.
bool secure_random(std::span<uint8_t> out);

}  // namespace veltra::platform
