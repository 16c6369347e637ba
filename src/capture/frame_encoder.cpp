/*
 * Encodes a captured picture directly when its width needs no reduction; otherwise hands the
 * encoder a row source that scales each band on request into one reused buffer.
 */
#include "capture/frame_encoder.h"

namespace veltra::capture {
namespace {

// Scaled rows, made into the band buffer when the encoder asks for them.
class ScaledRows : public RowSource {
 public:
  ScaledRows(Downscaler& scaler, const platform::PictureView& src, FrameSize size,
             std::vector<uint8_t>& band)
      : scaler_(scaler), src_(src), size_(size), band_(band) {}

  void rows(uint32_t first, uint32_t count, const uint8_t** out) override {
    const size_t stride = size_t{size_.width} * 4;
    scaler_.scale_rows(src_.pixels, src_.stride, src_.width, src_.height, size_.width, size_.height,
                       first, first + count, band_.data(), stride);
    // The pointers lead into the shared band, so the next call overwrites these rows: the encoder
    // must finish with them first.
    for (uint32_t i = 0; i < count; ++i) out[i] = band_.data() + stride * i;
  }

 private:
  Downscaler& scaler_;
  const platform::PictureView& src_;
  FrameSize size_;
  std::vector<uint8_t>& band_;
};

}  // namespace

Status FrameEncoder::encode(const platform::PictureView& captured, FrameSize size) {
  if (size.width >= captured.width || size.height == 0) return jpeg_.encode(captured);
  // Sized for kJpegBandRows rows; a single request for more would write past the end.
  band_.resize(size_t{size.width} * 4 * kJpegBandRows);
  ScaledRows rows(scaler_, captured, size, band_);
  return jpeg_.encode(size.width, size.height, captured.order, rows);
}

}  // namespace veltra::capture
