#pragma once

#include <algorithm>
#include <cstdint>

namespace veltra {

/// Windows absolute mouse coordinate (0..65535 over the virtual desktop) of a
/// pixel, for one axis: `origin`/`size` are the virtual desktop's. Positions
/// outside the desktop are taken to its nearest edge.
inline int32_t absolute_from_pixel(int32_t pixel, int32_t origin, int32_t size) {
  // Windows maps an absolute coordinate a onto pixel floor(a * size / 65536):
  // aiming at the centre of the pixel lands on it for every desktop size (a
  // plain a = rel * 65535 / (size - 1) falls one pixel short near the origin).
  const int64_t w = std::max<int64_t>(size, 1);
  const int64_t rel = std::clamp<int64_t>(static_cast<int64_t>(pixel) - origin, 0, w - 1);
  return static_cast<int32_t>((2 * rel + 1) * 65536 / (2 * w));
}

}  // namespace veltra
