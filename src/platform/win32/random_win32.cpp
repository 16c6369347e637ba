#include "platform/random.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <algorithm>
#include <limits>

namespace veltra::platform {

bool secure_random(std::span<uint8_t> out) {
  // One call takes at most a ULONG's worth of bytes; larger requests are filled in pieces.
  constexpr size_t kMaxPiece = std::numeric_limits<ULONG>::max();
  for (size_t done = 0; done < out.size();) {
    const size_t piece = std::min(out.size() - done, kMaxPiece);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.data() + done, static_cast<ULONG>(piece),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    done += piece;
  }
  return true;
}

}  // namespace veltra::platform
