#include "core/host_state.h"

#include "core/diag.h"

namespace veltra {

Rect load(const CoordinateSpace& space) {
  return Rect{space.left.load(), space.top.load(), space.width.load(), space.height.load()};
}

void set_coordinate_space(CoordinateSpace& space, int32_t left, int32_t top, int32_t width,
                          int32_t height) {
  if (width <= 0 || height <= 0) return;
  space.left.store(left);
  space.top.store(top);
  space.width.store(width);
  space.height.store(height);
  diag::out("[input] spazio coordinate: {}x{} @ ({},{})", width, height, left, top);
}

}  // namespace veltra
