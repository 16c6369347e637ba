#pragma once

#include <cstdint>

#include "core/host_state.h"

namespace veltra::input {

struct Pixel {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Pixel&) const = default;
};

/// One axis: a normalised value (0.0 = first pixel, 1.0 = last one; clamped
/// into 0..1, non-finite counts as 0) onto an area starting at `origin` with
/// `size` pixels. Halves round away from zero; the sum saturates to i32.
int32_t map_axis(double normalised, int32_t origin, int32_t size);

/// Both axes onto the coordinate space.
Pixel map_point(const Rect& space, double x, double y);

}  // namespace veltra::input
