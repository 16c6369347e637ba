#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "capture/chroma.h"
#include "common/expected.h"
#include "platform/screen_grabber.h"

namespace veltra::capture {

inline constexpr int kJpegQuality = 85;
inline constexpr size_t kJpegInitialCapacity = 256 * 1024;

inline constexpr uint32_t kJpegBandRows = 16;

/// Hands the encoder its picture a band of rows at a time, top to bottom, so
/// that a picture being produced (scaled) need never exist whole in memory.
class RowSource {
 public:
  virtual ~RowSource() = default;
  /// Fills `out` with pointers to rows first..first+count-1 (count at most
  /// kJpegBandRows), 4 bytes per pixel; they stay valid until the next call.
  virtual void rows(uint32_t first, uint32_t count, const uint8_t** out) = 0;
};

/// Baseline JFIF encoder: quality 85 with the standard quantisation tables
/// scaled by the usual quality rule, the standard Huffman tables, and all three
/// components at full resolution (4:4:4) unless set_chroma() says otherwise. The
/// fourth byte of each pixel is
/// ignored. The output buffer is reserved once and reused: it grows when a
/// picture needs more, and never shrinks. One thread at a time.
class JpegEncoder {
 public:
  explicit JpegEncoder(size_t initial_capacity = kJpegInitialCapacity);
  ~JpegEncoder();
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  /// Encodes the picture. On success bytes() holds the whole JPEG file until the
  /// next call; on failure the encoder's description (for example for a side of
  /// 0 or above 65500 pixels), and bytes() is empty.
  Status encode(const platform::PictureView& picture);
  /// The same for a picture of width x height that `source` supplies.
  Status encode(uint32_t width, uint32_t height, platform::PixelOrder order, RowSource& source);
  std::span<const uint8_t> bytes() const { return {buffer_.data(), size_}; }
  /// The colour sampling of the pictures encoded from now on.
  void set_chroma(Chroma chroma) { chroma_ = chroma; }
  /// Bytes reserved for the output (for tests of the buffer's reuse).
  size_t capacity() const { return buffer_.size(); }

 private:
  struct Codec;
  friend struct Codec;
  std::unique_ptr<Codec> codec_;
  std::vector<uint8_t> buffer_;
  size_t size_ = 0;
  Chroma chroma_ = Chroma::kFull;
};

}  // namespace veltra::capture
