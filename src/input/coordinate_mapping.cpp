/*
 * Turns normalised coordinates into pixels of a screen area, saturating wherever a result could
 * leave the int32_t range.
 */
#include "input/coordinate_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veltra::input {
namespace {

int32_t saturate(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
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
  // The last pixel is size - 1 away from the first; a size below 2 maps everything to the origin.
  const double span = size < 2 ? 0.0 : static_cast<double>(size) - 1.0;
  const double v = std::isfinite(normalised) ? std::clamp(normalised, 0.0, 1.0) : 0.0;
  // With origin -1920 and size 1920, 0.5 gives 959.5, rounded to 960, hence pixel -960.
  const int32_t offset = saturate(std::round(v * span));  // std::round: halves away from zero
  return saturate(static_cast<int64_t>(origin) + offset);
}

Pixel map_point(const Rect& space, double x, double y) {
  return {map_axis(x, space.left, space.width), map_axis(y, space.top, space.height)};
}

}  // namespace veltra::input
