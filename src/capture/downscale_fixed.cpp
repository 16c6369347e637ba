#include "capture/downscale_fixed.h"

#include <algorithm>

#if VELTRA_HAVE_AVX2_PATH
#include <immintrin.h>
#endif

namespace veltra::capture {
namespace {

using Kind = FixedPhase::Kind;

// First source sample of output i in the pattern.
int64_t pattern_start(Kind kind, uint32_t i) {
  return kind == Kind::kThreeToTwo ? (int64_t{3} * i - 1) / 2 : int64_t{2} * i - 1;
}

// Weight of source sample j in output i's row of the table (0 outside it).
int16_t table_weight(const AxisFilter& f, uint32_t i, int64_t j) {
  const int64_t k = j - f.first[i];
  return k >= 0 && k < f.taps ? f.weights[size_t{i} * f.taps + static_cast<size_t>(k)] : 0;
}

// Whether output i's row of the table is `w` (n taps) from `start` and zero
// elsewhere, with all n taps inside the source.
bool follows(const AxisFilter& f, uint32_t src, uint32_t i, int64_t start, const int16_t* w,
             uint32_t n) {
  if (start < 0 || start + n > src) return false;
  for (uint32_t m = 0; m < n; ++m)
    if (table_weight(f, i, start + m) != w[m]) return false;
  for (uint32_t k = 0; k < f.taps; ++k) {
    const int64_t j = int64_t{f.first[i]} + k;
    if ((j < start || j >= start + n) && f.weights[size_t{i} * f.taps + k] != 0) return false;
  }
  return true;
}

}  // namespace

FixedPhase find_fixed_phase(const AxisFilter& f, uint32_t src, uint32_t dst) {
  FixedPhase p;
  Kind kind;
  uint32_t n;
  if (uint64_t{src} * 2 == uint64_t{dst} * 3) {
    kind = Kind::kThreeToTwo;
    n = 3;
  } else if (uint64_t{src} == uint64_t{dst} * 2) {
    kind = Kind::kTwoToOne;
    n = 4;
  } else {
    return p;
  }
  if (dst < 3) return p;
  for (uint32_t m = 0; m < n; ++m) {
    p.a[m] = table_weight(f, 1, pattern_start(kind, 1) + m);
    p.b[m] = table_weight(f, 2, pattern_start(kind, 2) + m);
  }
  const bool two_phases = kind == Kind::kThreeToTwo;
  uint32_t end = 1;
  while (end < dst &&
         follows(f, src, end, pattern_start(kind, end), two_phases && end % 2 == 0 ? p.b : p.a, n))
    ++end;
  if (end == 1) return p;
  p.kind = kind;
  p.begin = 1;
  p.end = end;
  return p;
}

#if VELTRA_HAVE_AVX2_PATH
namespace {

constexpr int32_t kHalf = 1 << (kFilterBits - 1);

__attribute__((target("avx2"), always_inline)) inline __m256i weight_pair(int16_t lo, int16_t hi) {
  return _mm256_set1_epi32(static_cast<int32_t>(
      static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16)));
}

// (lo . w01 + hi . w23 + 1/2) >> kFilterBits on 16-bit pairs.
__attribute__((target("avx2"), always_inline)) inline __m256i filter_pairs(__m256i lo, __m256i hi,
                                                                           __m256i w01,
                                                                           __m256i w23) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(lo, w01), _mm256_madd_epi16(hi, w23));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(kHalf)), kFilterBits);
}

// Within each 128-bit lane of four pixels p0..p3: the channels of p0 and p1
// (lo) and of p2 and p3 (hi) paired as 16-bit values, channel by channel.
__attribute__((target("avx2"), always_inline)) inline void pair_pixels(__m256i v, __m256i& lo,
                                                                       __m256i& hi) {
  const __m256i lo_pair = _mm256_setr_epi8(0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1,
                                           0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1);
  const __m256i hi_pair =
      _mm256_setr_epi8(8, -1, 12, -1, 9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1, 8, -1, 12, -1,
                       9, -1, 13, -1, 10, -1, 14, -1, 11, -1, 15, -1);
  lo = _mm256_shuffle_epi8(v, lo_pair);
  hi = _mm256_shuffle_epi8(v, hi_pair);
}

// Eight output pixels in order from four vectors of two pixels each (lane 0,
// lane 1): `a` holds pixels 0 and 2 of the eight, `b` 1 and 3, `c` 4 and 6,
// `d` 5 and 7.
__attribute__((target("avx2"), always_inline)) inline __m256i pack_eight(__m256i a, __m256i b,
                                                                         __m256i c, __m256i d) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permute4x64_epi64(bytes, 0xD8);
}

}  // namespace

// 3:2: a 32-byte load from source pixel 3k+1, spread to lanes 3k+1..3k+4 and
// 3k+4..3k+7, holds the windows of outputs 2k+1, 2k+2 (lane 0) and 2k+3, 2k+4
// (lane 1). 2:1: a 32-byte load from pixel 2i-1 holds the windows of outputs
// i (lane 0) and i+2 (lane 1).
__attribute__((target("avx2"))) void horizontal_fixed_avx2(const uint8_t* row, const FixedPhase& p,
                                                           uint32_t first, uint32_t groups,
                                                           uint8_t* out) {
  out += size_t{first} * 4;
  __m256i lo, hi;
  if (p.kind == Kind::kThreeToTwo) {
    const __m256i wa01 = weight_pair(p.a[0], p.a[1]), wa23 = weight_pair(p.a[2], 0);
    const __m256i wb01 = weight_pair(0, p.b[0]), wb23 = weight_pair(p.b[1], p.b[2]);
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const uint8_t* s = row + (size_t{first - 1} / 2 * 3 + 1) * 4;
    for (uint32_t g = 0; g < groups; ++g, s += 48, out += 32) {
      __m256i v = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)), spread);
      pair_pixels(v, lo, hi);
      const __m256i a0 = filter_pairs(lo, hi, wa01, wa23), b0 = filter_pairs(lo, hi, wb01, wb23);
      v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 24)),
                                      spread);
      pair_pixels(v, lo, hi);
      const __m256i a1 = filter_pairs(lo, hi, wa01, wa23), b1 = filter_pairs(lo, hi, wb01, wb23);
      // a0, b0: outputs (0, 2) and (1, 3) of the group; a1, b1: (4, 6), (5, 7).
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pack_eight(a0, b0, a1, b1));
    }
    return;
  }
  const __m256i w01 = weight_pair(p.a[0], p.a[1]), w23 = weight_pair(p.a[2], p.a[3]);
  const uint8_t* s = row + (size_t{first} * 2 - 1) * 4;
  for (uint32_t g = 0; g < groups; ++g, s += 64, out += 32) {
    __m256i r[4];
    for (int q = 0; q < 4; ++q) {
      // Outputs (0, 2), (1, 3), (4, 6), (5, 7) of the group.
      const size_t at = size_t(q % 2 + (q / 2) * 4) * 8;
      pair_pixels(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at)), lo, hi);
      r[q] = filter_pairs(lo, hi, w01, w23);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pack_eight(r[0], r[1], r[2], r[3]));
  }
}

namespace {

// The weights of the rows a vertical kernel reads, as pairs: rows (0, 1) and
// (2, 3) of output 0 are pairs 0 and 1, those of output 1 pairs 2 and 3.
using WeightPairs = int32_t[4][2];

void pairs_of(const FixedPhase& p, bool two_rows, uint32_t y, WeightPairs& w) {
  if (two_rows) {  // 3:2 rows 2k+1 (a) and 2k+2 (b), from source rows 3k+1..3k+4
    const int32_t pairs[4][2] = {{p.a[0], p.a[1]}, {p.a[2], 0}, {0, p.b[0]}, {p.b[1], p.b[2]}};
    std::copy(&pairs[0][0], &pairs[0][0] + 8, &w[0][0]);
    return;
  }
  const int16_t* a = p.kind == Kind::kThreeToTwo && y % 2 == 0 ? p.b : p.a;
  const int32_t pairs[4][2] = {{a[0], a[1]}, {a[2], a[3]}, {0, 0}, {0, 0}};
  std::copy(&pairs[0][0], &pairs[0][0] + 8, &w[0][0]);
}

// Weights split as w = 128 * high + low, both below 128, so that a pair of
// source bytes times a pair of them (maddubs) is a signed 16-bit sum and an
// output's sum of lows stays within 16 bits.
struct SplitPairs {
  bool fits = true;
  int16_t high[4], low[4];  // byte pairs (first | second << 8)
};

SplitPairs split_pairs(const WeightPairs& w) {
  SplitPairs s;
  int32_t low_sum[2] = {0, 0};
  for (int q = 0; q < 4; ++q) {
    int32_t hi[2], lo[2];
    for (int k = 0; k < 2; ++k) {
      hi[k] = w[q][k] >> 7;
      lo[k] = w[q][k] & 127;
      if (w[q][k] < 0 || hi[k] > 127) s.fits = false;
      low_sum[q / 2] += lo[k];
    }
    if ((hi[0] + hi[1]) * 255 > 32767 || (lo[0] + lo[1]) * 255 > 32767) s.fits = false;
    s.high[q] = static_cast<int16_t>(hi[0] | (hi[1] << 8));
    s.low[q] = static_cast<int16_t>(lo[0] | (lo[1] << 8));
  }
  for (const int32_t sum : low_sum)
    if (sum * 255 + 8192 > 65535) s.fits = false;
  return s;
}

// 16 bytes of one output row (per lane) from the interleaved row pairs (0, 1)
// in `a` and (2, 3) in `b`, in 16 bits: with H and L the sums with the high
// and the low weights, (128 H + L + 8192) >> 14 == (H + (L >> 7) + 64) >> 7.
// Without `Low` the low weights are all zero (2:1).
template <bool Low>
__attribute__((target("avx2"), always_inline)) inline __m256i split_half(__m256i a, __m256i b,
                                                                         const __m256i* hi,
                                                                         const __m256i* lo) {
  __m256i sum = _mm256_add_epi16(_mm256_maddubs_epi16(a, hi[0]), _mm256_maddubs_epi16(b, hi[1]));
  if (Low) {
    const __m256i low =
        _mm256_add_epi16(_mm256_maddubs_epi16(a, lo[0]), _mm256_maddubs_epi16(b, lo[1]));
    sum = _mm256_add_epi16(sum, _mm256_srli_epi16(low, 7));
  }
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(64)), 7);
}

// Output rows from four source rows, 32 bytes at a time: the rows interleaved
// in pairs (0, 1) and (2, 3), multiplied with each output's split weights.
// `Outputs` rows (1 or 2) share the loads.
template <int Outputs, bool Low>
__attribute__((target("avx2"))) void vertical_split(const uint8_t* const* rows,
                                                    const WeightPairs& w, const SplitPairs& split,
                                                    size_t bytes, uint8_t* const* out) {
  __m256i hi[4], lo[4];
  for (int q = 0; q < 4; ++q) {
    hi[q] = _mm256_set1_epi16(split.high[q]);
    lo[q] = _mm256_set1_epi16(split.low[q]);
  }
  size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    if ((i & 63) == 0) {
      for (int k = 0; k < 4; ++k)
        _mm_prefetch(reinterpret_cast<const char*>(rows[k] + i + 512), _MM_HINT_T0);
    }
    __m256i v[4];
    for (int k = 0; k < 4; ++k)
      v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
    const __m256i l01 = _mm256_unpacklo_epi8(v[0], v[1]), h01 = _mm256_unpackhi_epi8(v[0], v[1]);
    const __m256i l23 = _mm256_unpacklo_epi8(v[2], v[3]), h23 = _mm256_unpackhi_epi8(v[2], v[3]);
    for (int o = 0; o < Outputs; ++o) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[o] + i),
                          _mm256_packus_epi16(split_half<Low>(l01, l23, hi + 2 * o, lo + 2 * o),
                                              split_half<Low>(h01, h23, hi + 2 * o, lo + 2 * o)));
    }
  }
  for (; i < bytes; ++i) {
    for (int o = 0; o < Outputs; ++o) {
      int32_t acc = kHalf;
      for (int k = 0; k < 4; ++k) acc += w[2 * o + k / 2][k % 2] * rows[k][i];
      out[o][i] = static_cast<uint8_t>(std::clamp(acc >> kFilterBits, 0, 255));
    }
  }
}

template <int Outputs>
void vertical_split(const uint8_t* const* rows, const WeightPairs& w, size_t bytes,
                    uint8_t* const* out) {
  const SplitPairs split = split_pairs(w);
  bool low = false;
  for (const int16_t pair : split.low) low = low || pair != 0;
  if (low)
    vertical_split<Outputs, true>(rows, w, split, bytes, out);
  else
    vertical_split<Outputs, false>(rows, w, split, bytes, out);
}

}  // namespace

bool vertical_fixed_fits(const FixedPhase& p) {
  if (p.kind == Kind::kNone) return false;
  WeightPairs w;
  for (int form = 0; form < 3; ++form) {  // row pairs, a single odd row, a single even row
    pairs_of(p, form == 0, form == 2 ? 2 : 1, w);
    if (!split_pairs(w).fits) return false;
  }
  return true;
}

__attribute__((target("avx2"))) void vertical_pair_3to2_avx2(const uint8_t* r0, size_t stride,
                                                             const FixedPhase& p, size_t bytes,
                                                             uint8_t* out_odd, uint8_t* out_even) {
  const uint8_t* rows[4] = {r0, r0 + stride, r0 + 2 * stride, r0 + 3 * stride};
  WeightPairs w;
  pairs_of(p, true, 0, w);
  uint8_t* out[2] = {out_odd, out_even};
  vertical_split<2>(rows, w, bytes, out);
}

__attribute__((target("avx2"))) void vertical_row_fixed_avx2(const uint8_t* src, size_t stride,
                                                             const FixedPhase& p, uint32_t y,
                                                             size_t bytes, uint8_t* out) {
  const uint8_t* r0 = src + stride * static_cast<size_t>(pattern_start(p.kind, y));
  // 3:2 has three rows: the fourth slot reads the third again, with weight 0.
  const uint8_t* rows[4] = {r0, r0 + stride, r0 + 2 * stride,
                            r0 + (p.kind == Kind::kThreeToTwo ? 2 : 3) * stride};
  WeightPairs w;
  pairs_of(p, false, y, w);
  vertical_split<1>(rows, w, bytes, &out);
}
#endif

}  // namespace veltra::capture
