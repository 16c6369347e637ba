#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/screen_grabber.h"

namespace veltra::capture {

/// Tells whether a grab differs from the one before it. It keeps its own copy
/// of the last picture (the grabber reuses its memory), compares row by row
/// and, from the first row that differs, takes the rest of the new picture
/// over: an unchanged screen costs one comparison, a changed one at most a
/// comparison and a copy. One thread at a time.
class ScreenChange {
 public:
  /// True for the first picture, for a picture of another size, and for one
  /// whose pixels differ anywhere from the last one seen; the picture is
  /// remembered in every case.
  bool changed(const platform::PictureView& picture);

  /// Forgets the last picture: the next one counts as changed.
  void forget();

 private:
  std::vector<uint8_t> last_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  platform::PixelOrder order_ = platform::PixelOrder::kBgrx;
  bool known_ = false;
};

}  // namespace veltra::capture
