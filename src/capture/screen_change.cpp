/*
 * Detects whether a picture differs from the previous one by keeping a tightly packed copy, whose
 * rows sit row_bytes apart while the grabbed ones sit `stride` apart.
 */
#include "capture/screen_change.h"

#include <cstring>

namespace veltra::capture {

bool ScreenChange::changed(const platform::PictureView& picture) {
  const size_t row_bytes = size_t{picture.width} * 4;
  const bool same_layout =
      known_ && picture.width == width_ && picture.height == height_ && picture.order == order_;
  if (!same_layout) {
    last_.resize(row_bytes * picture.height);
    width_ = picture.width;
    height_ = picture.height;
    order_ = picture.order;
  }
  uint32_t y = 0;
  if (same_layout) {
    while (y < picture.height && std::memcmp(last_.data() + y * row_bytes,
                                             picture.pixels + y * picture.stride, row_bytes) == 0) {
      ++y;
    }
    if (y == picture.height) return false;
  }
  // Rows above y are already equal, so copying starts at the first difference, or at row 0 when
  // the layout is new.
  for (; y < picture.height; ++y) {
    std::memcpy(last_.data() + y * row_bytes, picture.pixels + y * picture.stride, row_bytes);
  }
  known_ = true;
  return true;
}

void ScreenChange::forget() {
  known_ = false;
}

}  // namespace veltra::capture
