#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltra::capture {

/// Weights of a triangle (tent) filter along one axis, in 1/16384 units. The
/// tent widens with the reduction ratio, so every source pixel contributes to
/// the output in proportion to the area it covers, also for large ratios.
struct AxisFilter {
  uint32_t taps = 0;             // weights per output sample
  std::vector<int32_t> first;    // first source sample of each output sample
  std::vector<int16_t> weights;  // `taps` per output sample, summing to 16384
};

inline constexpr int kFilterBits = 14;

/// The filter that takes `src` samples to `dst` samples (dst <= src; an
/// enlargement is filtered as a plain tent of width 1). Both must be positive.
/// `tap_multiple` rounds the tap count up; windows never start before 0 and,
/// when src >= taps, never end after src.
AxisFilter make_triangle_filter(uint32_t src, uint32_t dst, uint32_t tap_multiple = 2);

/// Scales 4-byte pixels (any channel order, all four channels filtered alike)
/// with a separable triangle filter: each output row is first combined from its
/// source rows, then filtered along the row. Keeps its filters and working row
/// between calls with the same sizes. One thread at a time.
class Downscaler {
 public:
  /// Scales `src` (src_w x src_h, `src_stride` bytes per row) into `dst`
  /// (dst_w x dst_h, dst_w * 4 bytes per row). All sizes must be positive.
  void scale(const uint8_t* src, size_t src_stride, uint32_t src_w, uint32_t src_h, uint8_t* dst,
             uint32_t dst_w, uint32_t dst_h);

  /// Output rows y_begin..y_end-1 only, row y at out + (y - y_begin) * out_stride:
  /// a picture can be produced band by band for a consumer that takes it so.
  void scale_rows(const uint8_t* src, size_t src_stride, uint32_t src_w, uint32_t src_h,
                  uint32_t dst_w, uint32_t dst_h, uint32_t y_begin, uint32_t y_end, uint8_t* out,
                  size_t out_stride);

  /// Same result without SIMD, for tests and for processors without AVX2.
  void scale_portable(const uint8_t* src, size_t src_stride, uint32_t src_w, uint32_t src_h,
                      uint8_t* dst, uint32_t dst_w, uint32_t dst_h);

 private:
  void prepare(uint32_t src_w, uint32_t src_h, uint32_t dst_w, uint32_t dst_h);

  uint32_t src_w_ = 0, src_h_ = 0, dst_w_ = 0, dst_h_ = 0;
  AxisFilter rows_;                   // vertical filter
  AxisFilter cols_;                   // horizontal filter, taps a multiple of 4
  std::vector<int32_t> cols_packed_;  // horizontal weights laid out for the SIMD pass
  std::vector<uint8_t> row_;          // one vertically filtered row, with slack after it
};

}  // namespace veltra::capture
