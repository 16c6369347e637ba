/*
 * Replaces the shared input rectangle, then logs the new one.
 */
#include "core/host_state.h"

#include "core/diag.h"

namespace veltra {

void set_coordinate_space(CoordinateSpace& space, int32_t left, int32_t top, int32_t width,
                          int32_t height) {
  // An empty or negative size leaves the previous rectangle in force.
  if (width <= 0 || height <= 0) return;
  space.store(Rect{left, top, width, height});
  diag::out("[input] spazio coordinate: {}x{} @ ({},{})", width, height, left, top);
}

}  // namespace veltra
