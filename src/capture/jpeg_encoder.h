#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/expected.h"
#include "platform/screen_grabber.h"

namespace veltra::capture {

inline constexpr int kJpegQuality = 85;
inline constexpr size_t kJpegInitialCapacity = 256 * 1024;

/// Baseline JFIF encoder: quality 85 with the standard quantisation tables
/// scaled by the usual quality rule, the standard Huffman tables, and all three
/// components at full resolution (4:4:4). The fourth byte of each pixel is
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
  std::span<const uint8_t> bytes() const { return {buffer_.data(), size_}; }
  /// Bytes reserved for the output (for tests of the buffer's reuse).
  size_t capacity() const { return buffer_.size(); }

 private:
  struct Codec;
  friend struct Codec;
  std::unique_ptr<Codec> codec_;
  std::vector<uint8_t> buffer_;
  size_t size_ = 0;
  std::vector<const uint8_t*> rows_;
};

}  // namespace veltra::capture
