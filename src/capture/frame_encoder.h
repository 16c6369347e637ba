#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture/downscale.h"
#include "capture/frame_size.h"
#include "capture/jpeg_encoder.h"
#include "common/expected.h"
#include "platform/screen_grabber.h"

namespace veltra::capture {

/// Turns a captured picture into the JPEG that is sent: scaled down to the
/// picture size when that is smaller, then encoded. Scaling runs band by band
/// as the encoder asks for rows, so the scaled picture never leaves the cache.
/// Keeps its buffers from one picture to the next. One thread at a time.
class FrameEncoder {
 public:
  /// `size` is the picture size (never larger than the captured one).
  Status encode(const platform::PictureView& captured, FrameSize size);
  /// The colour sampling of the JPEGs from now on (4:4:4 until set).
  void set_chroma(Chroma chroma) { jpeg_.set_chroma(chroma); }
  /// The JPEG of the last successful encode().
  std::span<const uint8_t> bytes() const { return jpeg_.bytes(); }

 private:
  Downscaler scaler_;
  JpegEncoder jpeg_;
  std::vector<uint8_t> band_;
};

}  // namespace veltra::capture
