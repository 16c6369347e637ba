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

/// Where an axis follows a fixed phase (the reductions screens need most: see
/// downscale_fixed.h). 3:2: output 2k+1 takes source samples
/// 3k+1..3k+3 with weights `a`, output 2k+2 takes 3k+2..3k+4 with weights `b`.
/// 2:1: output i takes 2i-1..2i+2 with weights `a`. Outputs begin..end-1
/// follow it (begin is 1: the first window is cut by the picture's edge, and
/// so may the last ones be).
struct FixedPhase {
  enum class Kind { kNone, kThreeToTwo, kTwoToOne };
  Kind kind = Kind::kNone;
  uint32_t begin = 0, end = 0;
  int16_t a[4] = {};
  int16_t b[4] = {};
};

/// The filter that takes `src` samples to `dst` samples (dst <= src; an
/// enlargement is filtered as a plain tent of width 1). Both must be positive.
/// `tap_multiple` rounds the tap count up; windows never start before 0 and,
/// when src >= taps, never end after src.
AxisFilter make_triangle_filter(uint32_t src, uint32_t dst, uint32_t tap_multiple = 2);

/// Scales 4-byte pixels (any channel order, all four channels filtered alike)
/// with a separable triangle filter: each output row is first combined from its
/// source rows, then filtered along the row. With AVX2, the 3:2 and 2:1 axes
/// run fixed-phase kernels, giving the same bytes. Keeps its filters and
/// working rows between calls with the same sizes. One thread at a time.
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
  std::vector<uint8_t> pair_row_;     // the row after it, when two are made together
  FixedPhase fixed_rows_, fixed_cols_;
  bool fixed_vertical_ = false;  // the rows' fixed phase fits the 16-bit vertical kernels
};

}  // namespace veltra::capture
