#include "capture/downscale.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "capture/downscale_fixed.h"

#if VELTRA_HAVE_AVX2_PATH
#include <immintrin.h>
#endif

namespace veltra::capture {
namespace {

constexpr int32_t kOne = 1 << kFilterBits;
constexpr int32_t kHalf = 1 << (kFilterBits - 1);
// The horizontal pass reads whole groups of 4 pixels; the working row carries
// this many zero pixels after its end so those reads stay inside it.
constexpr size_t kRowSlackPixels = 16;

uint8_t clamp_byte(int32_t v) {
  return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Row r of the picture, clamped into it (windows of tiny pictures reach past
// the last row with zero weights).
const uint8_t* row_at(const uint8_t* src, size_t stride, uint32_t h, int64_t r) {
  return src + stride * static_cast<size_t>(std::clamp<int64_t>(r, 0, h - 1));
}

void vertical_portable(const uint8_t* src, size_t stride, uint32_t src_h, const AxisFilter& f,
                       uint32_t y, size_t bytes, uint8_t* out) {
  const int16_t* w = &f.weights[size_t{y} * f.taps];
  std::vector<const uint8_t*> rows(f.taps);
  for (uint32_t k = 0; k < f.taps; ++k)
    rows[k] = row_at(src, stride, src_h, int64_t{f.first[y]} + k);
  for (size_t i = 0; i < bytes; ++i) {
    int32_t acc = kHalf;
    for (uint32_t k = 0; k < f.taps; ++k) acc += w[k] * rows[k][i];
    out[i] = clamp_byte(acc >> kFilterBits);
  }
}

void horizontal_portable(const uint8_t* row, const AxisFilter& f, uint32_t from, uint32_t to,
                         uint8_t* out) {
  for (uint32_t x = from; x < to; ++x) {
    const int16_t* w = &f.weights[size_t{x} * f.taps];
    const uint8_t* p = row + size_t(f.first[x]) * 4;
    for (int c = 0; c < 4; ++c) {
      int32_t acc = kHalf;
      for (uint32_t k = 0; k < f.taps; ++k) acc += w[k] * p[k * 4 + c];
      out[size_t{x} * 4 + c] = clamp_byte(acc >> kFilterBits);
    }
  }
}

#if VELTRA_HAVE_AVX2_PATH

// Reductions beyond about 30:1 in height take the portable path.
constexpr uint32_t kMaxVerticalTaps = 64;

bool cpu_has_avx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// One output row from `f.taps` source rows, 32 bytes at a time: rows are taken
// in pairs, their bytes interleaved and widened to 16 bits, and multiplied with
// the pair of weights by madd into 32-bit sums. `Pairs` is the number of row
// pairs when known at compile time (0: taken from the filter).
template <uint32_t Pairs>
__attribute__((target("avx2"))) void vertical_avx2(const uint8_t* src, size_t stride,
                                                   uint32_t src_h, const AxisFilter& f, uint32_t y,
                                                   size_t bytes, uint8_t* out) {
  const int16_t* w = &f.weights[size_t{y} * f.taps];
  const uint32_t pairs = Pairs != 0 ? Pairs : f.taps / 2;
  const uint8_t* rows[kMaxVerticalTaps];
  __m256i pair_weights[kMaxVerticalTaps / 2];
  for (uint32_t q = 0; q < pairs; ++q) {
    rows[2 * q] = row_at(src, stride, src_h, int64_t{f.first[y]} + 2 * q);
    rows[2 * q + 1] = row_at(src, stride, src_h, int64_t{f.first[y]} + 2 * q + 1);
    const uint32_t packed = static_cast<uint16_t>(w[2 * q]) |
                            (static_cast<uint32_t>(static_cast<uint16_t>(w[2 * q + 1])) << 16);
    pair_weights[q] = _mm256_set1_epi32(static_cast<int32_t>(packed));
  }
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(kHalf);
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    if ((i & 63) == 0) {
      for (uint32_t k = 0; k < 2 * pairs; ++k)
        _mm_prefetch(reinterpret_cast<const char*>(rows[k] + i + 512), _MM_HINT_T0);
    }
    __m256i a0 = half, a1 = half, a2 = half, a3 = half;
    for (uint32_t q = 0; q < pairs; ++q) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * q] + i));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * q + 1] + i));
      const __m256i lo = _mm256_unpacklo_epi8(va, vb);
      const __m256i hi = _mm256_unpackhi_epi8(va, vb);
      const __m256i wq = pair_weights[q];
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wq));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wq));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wq));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wq));
    }
    const __m256i p01 =
        _mm256_packs_epi32(_mm256_srai_epi32(a0, kFilterBits), _mm256_srai_epi32(a1, kFilterBits));
    const __m256i p23 =
        _mm256_packs_epi32(_mm256_srai_epi32(a2, kFilterBits), _mm256_srai_epi32(a3, kFilterBits));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_packus_epi16(p01, p23));
  }
  for (; i < bytes; ++i) {
    int32_t acc = kHalf;
    for (uint32_t k = 0; k < 2 * pairs; ++k) acc += w[k] * rows[k][i];
    out[i] = clamp_byte(acc >> kFilterBits);
  }
}

using VerticalPass = void (*)(const uint8_t*, size_t, uint32_t, const AxisFilter&, uint32_t, size_t,
                              uint8_t*);
VerticalPass vertical_avx2_for(uint32_t taps) {
  switch (taps / 2) {
    case 1:
      return &vertical_avx2<1>;
    case 2:
      return &vertical_avx2<2>;
    case 3:
      return &vertical_avx2<3>;
    case 4:
      return &vertical_avx2<4>;
    default:
      return &vertical_avx2<0>;
  }
}

// Output pixels first[j] (lane 0) and first[j + 4] (lane 1) of a group of
// eight, as 32-bit channel sums shifted back to 8-bit range.
template <uint32_t Quads>
__attribute__((target("avx2"), always_inline)) inline __m256i pixel_pair_avx2(
    const uint8_t* row, const int32_t* first, const int32_t* wg, size_t pixel_stride,
    uint32_t quads, uint32_t j) {
  const __m256i lo_pair = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                           0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i hi_pair =
      _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1,
                       9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  const uint8_t* p0 = row + size_t(first[j]) * 4;
  const uint8_t* p1 = row + size_t(first[j + 4]) * 4;
  const int32_t* w = wg + j * pixel_stride;
  __m256i a = _mm256_set1_epi32(kHalf);
  for (uint32_t t = 0; t < (Quads != 0 ? Quads : quads); ++t) {
    const __m256i v = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p0 + 16 * t))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p1 + 16 * t)), 1);
    const __m256i w01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * t));
    const __m256i w23 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16 * t + 8));
    a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_shuffle_epi8(v, lo_pair), w01));
    a = _mm256_add_epi32(a, _mm256_madd_epi16(_mm256_shuffle_epi8(v, hi_pair), w23));
  }
  return _mm256_srai_epi32(a, kFilterBits);
}

// Eight output pixels at a time: lane 0 of the registers works on pixels
// x..x+3 and lane 1 on x+4..x+7, so the final packs leave them in order. Each
// 16-byte load holds 4 source pixels; a shuffle pairs them channel by channel
// as 16-bit values for madd with the precomputed weight pairs. `Quads` is the
// number of 4-pixel loads per output pixel when known at compile time.
template <uint32_t Quads>
__attribute__((target("avx2"))) void horizontal_avx2(const uint8_t* row, const AxisFilter& f,
                                                     const int32_t* packed, uint32_t groups,
                                                     uint8_t* out) {
  const uint32_t quads = Quads != 0 ? Quads : f.taps / 4;
  const size_t pixel_stride = size_t{quads} * 16;  // int32 weights per output pixel
  const int32_t* first = f.first.data();
  for (uint32_t g = 0; g < groups; ++g, first += 8, out += 32) {
    const int32_t* wg = packed + size_t{g} * 4 * pixel_stride;
    const __m256i p01 =
        _mm256_packs_epi32(pixel_pair_avx2<Quads>(row, first, wg, pixel_stride, quads, 0),
                           pixel_pair_avx2<Quads>(row, first, wg, pixel_stride, quads, 1));
    const __m256i p23 =
        _mm256_packs_epi32(pixel_pair_avx2<Quads>(row, first, wg, pixel_stride, quads, 2),
                           pixel_pair_avx2<Quads>(row, first, wg, pixel_stride, quads, 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_packus_epi16(p01, p23));
  }
}

using HorizontalPass = void (*)(const uint8_t*, const AxisFilter&, const int32_t*, uint32_t,
                                uint8_t*);
HorizontalPass horizontal_avx2_for(uint32_t taps) {
  switch (taps / 4) {
    case 1:
      return &horizontal_avx2<1>;
    case 2:
      return &horizontal_avx2<2>;
    case 3:
      return &horizontal_avx2<3>;
    default:
      return &horizontal_avx2<0>;
  }
}

#endif

}  // namespace

AxisFilter make_triangle_filter(uint32_t src, uint32_t dst, uint32_t tap_multiple) {
  assert(src > 0 && dst > 0 && tap_multiple > 0);
  const double scale = static_cast<double>(src) / dst;
  const double support = std::max(scale, 1.0);
  struct Window {
    int64_t lo, hi;
    double center;
  };
  std::vector<Window> windows(dst);
  uint32_t taps = 1;
  for (uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * scale;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - support)));
    const int64_t hi = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(center + support)));
    windows[i] = {lo, hi, center};
    taps = std::max<uint32_t>(taps, static_cast<uint32_t>(hi - lo));
  }
  taps = (taps + tap_multiple - 1) / tap_multiple * tap_multiple;

  AxisFilter f;
  f.taps = taps;
  f.first.resize(dst);
  f.weights.assign(size_t{dst} * taps, 0);
  std::vector<double> w;
  for (uint32_t i = 0; i < dst; ++i) {
    const Window& win = windows[i];
    w.assign(static_cast<size_t>(win.hi - win.lo), 0.0);
    double sum = 0;
    for (int64_t j = win.lo; j < win.hi; ++j) {
      const double d = std::abs((j + 0.5 - win.center) / support);
      w[static_cast<size_t>(j - win.lo)] = std::max(0.0, 1.0 - d);
      sum += w[static_cast<size_t>(j - win.lo)];
    }
    // The window may not start after src - taps, so that it ends inside the
    // source whenever the source is long enough.
    const int64_t first = std::max<int64_t>(0, std::min<int64_t>(win.lo, int64_t{src} - taps));
    f.first[i] = static_cast<int32_t>(first);
    int16_t* out = &f.weights[size_t{i} * taps];
    int32_t total = 0;
    size_t largest = 0;
    for (size_t k = 0; k < w.size(); ++k) {
      const size_t at = static_cast<size_t>(win.lo - first) + k;
      out[at] = static_cast<int16_t>(std::lround(w[k] / sum * kOne));
      total += out[at];
      if (out[at] > out[largest]) largest = at;
    }
    // Rounding may leave the sum a little off: the largest weight absorbs it,
    // so a flat area keeps its exact value.
    out[largest] = static_cast<int16_t>(out[largest] + (kOne - total));
  }
  return f;
}

void Downscaler::prepare(uint32_t src_w, uint32_t src_h, uint32_t dst_w, uint32_t dst_h) {
  if (src_w == src_w_ && src_h == src_h_ && dst_w == dst_w_ && dst_h == dst_h_) return;
  src_w_ = src_w;
  src_h_ = src_h;
  dst_w_ = dst_w;
  dst_h_ = dst_h;
  rows_ = make_triangle_filter(src_h, dst_h, 2);
  cols_ = make_triangle_filter(src_w, dst_w, 4);
  // The working row must hold every window of the horizontal filter.
  size_t row_pixels = src_w;
  for (uint32_t x = 0; x < dst_w; ++x)
    row_pixels = std::max<size_t>(row_pixels, size_t(cols_.first[x]) + cols_.taps);
  row_.assign((row_pixels + kRowSlackPixels) * 4, 0);
  pair_row_.assign(row_.size(), 0);
  fixed_rows_ = find_fixed_phase(rows_, src_h, dst_h);
  fixed_cols_ = find_fixed_phase(cols_, src_w, dst_w);
#if VELTRA_HAVE_AVX2_PATH
  fixed_vertical_ = vertical_fixed_fits(fixed_rows_);
#endif

  // Weight pairs as 32-bit values (w0 in the low half), four copies each, for
  // pixels x+j (lane 0) and x+4+j (lane 1) of every group of eight.
  const uint32_t pairs = cols_.taps / 2;
  const uint32_t groups = dst_w / 8;
  cols_packed_.assign(size_t{groups} * 4 * pairs * 8, 0);
  for (uint32_t g = 0; g < groups; ++g) {
    for (uint32_t j = 0; j < 4; ++j) {
      for (uint32_t q = 0; q < pairs; ++q) {
        int32_t* v = &cols_packed_[(size_t{g * 4 + j} * pairs + q) * 8];
        for (uint32_t lane = 0; lane < 2; ++lane) {
          const int16_t* w = &cols_.weights[size_t{g * 8 + j + 4 * lane} * cols_.taps + 2 * q];
          const uint32_t pair = static_cast<uint16_t>(w[0]) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(w[1])) << 16);
          for (int c = 0; c < 4; ++c) v[lane * 4 + c] = static_cast<int32_t>(pair);
        }
      }
    }
  }
}

void Downscaler::scale(const uint8_t* src, size_t src_stride, uint32_t src_w, uint32_t src_h,
                       uint8_t* dst, uint32_t dst_w, uint32_t dst_h) {
  scale_rows(src, src_stride, src_w, src_h, dst_w, dst_h, 0, dst_h, dst, size_t{dst_w} * 4);
}

void Downscaler::scale_rows(const uint8_t* src, size_t src_stride, uint32_t src_w, uint32_t src_h,
                            uint32_t dst_w, uint32_t dst_h, uint32_t y_begin, uint32_t y_end,
                            uint8_t* out, size_t out_stride) {
  prepare(src_w, src_h, dst_w, dst_h);
  const size_t row_bytes = size_t{src_w} * 4;
#if VELTRA_HAVE_AVX2_PATH
  if (cpu_has_avx2() && rows_.taps <= kMaxVerticalTaps) {
    const VerticalPass vertical = vertical_avx2_for(rows_.taps);
    const HorizontalPass horizontal = horizontal_avx2_for(cols_.taps);
    const FixedPhase& fc = fixed_cols_;
    const FixedPhase& fr = fixed_rows_;
    // Along the row: the fixed-phase kernel where it holds, the general
    // filter for the edges and what is left of its groups of eight.
    auto filter_row = [&](const uint8_t* row, uint8_t* to) {
      if (fc.kind == FixedPhase::Kind::kNone) {
        const uint32_t groups = dst_w / 8;
        horizontal(row, cols_, cols_packed_.data(), groups, to);
        horizontal_portable(row, cols_, groups * 8, dst_w, to);
        return;
      }
      const uint32_t groups = (fc.end - fc.begin) / 8;
      horizontal_portable(row, cols_, 0, fc.begin, to);
      horizontal_fixed_avx2(row, fc, fc.begin, groups, to);
      uint32_t done = fc.begin + groups * 8;
      // What is left of the run: one more group ending at its end, over
      // pixels already made (the same values again); 3:2 groups start odd.
      uint32_t last = fc.end - 8;
      if (fc.kind == FixedPhase::Kind::kThreeToTwo && last % 2 == 0) --last;
      if (done < fc.end && groups > 0 && last >= fc.begin) {
        horizontal_fixed_avx2(row, fc, last, 1, to);
        done = fc.end;
      }
      horizontal_portable(row, cols_, done, dst_w, to);
    };
    const bool fixed_vertical = fixed_vertical_;
    for (uint32_t y = y_begin; y < y_end;) {
      // 3:2 rows 2k+1 and 2k+2 come together from one read of their source rows.
      if (fixed_vertical && fr.kind == FixedPhase::Kind::kThreeToTwo && y % 2 == 1 &&
          y >= fr.begin && y + 1 < std::min(y_end, fr.end)) {
        vertical_pair_3to2_avx2(src + src_stride * ((size_t{y} - 1) / 2 * 3 + 1), src_stride, fr,
                                row_bytes, row_.data(), pair_row_.data());
        filter_row(row_.data(), out);
        filter_row(pair_row_.data(), out + out_stride);
        y += 2;
        out += 2 * out_stride;
        continue;
      }
      if (fixed_vertical && y >= fr.begin && y < fr.end)
        vertical_row_fixed_avx2(src, src_stride, fr, y, row_bytes, row_.data());
      else
        vertical(src, src_stride, src_h, rows_, y, row_bytes, row_.data());
      filter_row(row_.data(), out);
      ++y;
      out += out_stride;
    }
    return;
  }
#endif
  for (uint32_t y = y_begin; y < y_end; ++y, out += out_stride) {
    vertical_portable(src, src_stride, src_h, rows_, y, row_bytes, row_.data());
    horizontal_portable(row_.data(), cols_, 0, dst_w, out);
  }
}

void Downscaler::scale_portable(const uint8_t* src, size_t src_stride, uint32_t src_w,
                                uint32_t src_h, uint8_t* dst, uint32_t dst_w, uint32_t dst_h) {
  prepare(src_w, src_h, dst_w, dst_h);
  const size_t row_bytes = size_t{src_w} * 4;
  for (uint32_t y = 0; y < dst_h; ++y) {
    vertical_portable(src, src_stride, src_h, rows_, y, row_bytes, row_.data());
    horizontal_portable(row_.data(), cols_, 0, dst_w, dst + size_t{y} * dst_w * 4);
  }
}

}  // namespace veltra::capture
