/*
 * Fills the caller's span from the system's preferred random generator; false means the bytes must
 * not be used, though some may be written.
 */
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"

namespace veltra::platform {

bool secure_random(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // BCryptGenRandom takes a 32-bit length: 5 GiB goes in five 1 GiB calls.
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(out.size() - done, 1u << 30));
    if (!BCRYPT_SUCCESS(
            ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    done += chunk;
  }
  return true;
}

}  // namespace veltra::platform
