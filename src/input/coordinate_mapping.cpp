#include "input/coordinate_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltra::input {
namespace {

int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

int32_t map_axis(double normalised, int32_t origin, int32_t size) {
  const double span = size < 2 ? 0.0 : static_cast<double>(size) - 1.0;
  const double v = std::isfinite(normalised) ? std::clamp(normalised, 0.0, 1.0) : 0.0;
  const int32_t offset = saturate(std::round(v * span));  // std::round: halves away from zero
  return saturate(static_cast<int64_t>(origin) + offset);
}

Pixel map_point(const Rect& space, double x, double y) {
  return {map_axis(x, space.left, space.width), map_axis(y, space.top, space.height)};
}

int32_t absolute_from_pixel(int32_t pixel, int32_t origin, int32_t size) {
  // Windows maps an absolute coordinate a onto pixel floor(a * size / 65536):
  // aiming at the centre of the pixel lands on it for every desktop size (a
  // plain a = rel * 65535 / (size - 1) falls one pixel short near the origin).
  const int64_t w = std::max<int64_t>(size, 1);
  const int64_t rel = std::clamp<int64_t>(static_cast<int64_t>(pixel) - origin, 0, w - 1);
  return static_cast<int32_t>((2 * rel + 1) * 65536 / (2 * w));
}

}  // namespace veltra::input
