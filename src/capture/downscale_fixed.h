#pragma once
// The reductions screens need most often, 3:2 (1920 -> 1280, 2880 -> 1920,
// 3840 -> 2560) and 2:1, have tent weights that repeat with a fixed phase:
// 3:2 every 2 output / 3 source samples with three non-zero taps, 2:1 every
// output with four. Kernels that know the phase skip the zero taps and the
// per-sample weight tables; they compute with the very weights of the general
// filter, so their output is the general path's to the bit. Used by
// Downscaler only; one thread at a time, like it.

#include <cstddef>
#include <cstdint>

#include "capture/downscale.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VELTRA_HAVE_AVX2_PATH 1
#else
#define VELTRA_HAVE_AVX2_PATH 0
#endif

namespace veltra::capture {

/// The fixed phase of `f` (src -> dst samples), found in its own weights: kind
/// kNone when the ratio is neither or its weights do not follow the pattern.
FixedPhase find_fixed_phase(const AxisFilter& f, uint32_t src, uint32_t dst);

#if VELTRA_HAVE_AVX2_PATH
/// Output pixels first..first+8*groups-1 of a 3:2 or 2:1 row (all inside
/// [begin, end); for 3:2 `first` odd), from `row`, which must be readable one
/// pixel past the last source pixel those outputs use. Needs AVX2.
void horizontal_fixed_avx2(const uint8_t* row, const FixedPhase& p, uint32_t first, uint32_t groups,
                           uint8_t* out);

/// Whether the vertical kernels below take `p`'s weights (they compute in 16
/// bits, which the tent's 3:2 and 2:1 weights allow).
bool vertical_fixed_fits(const FixedPhase& p);

/// The two vertically filtered rows 2k+1 and 2k+2 of a 3:2 axis, whose source
/// rows start at `r0` (row 3k+1), `stride` apart: `bytes` bytes each. Needs AVX2.
void vertical_pair_3to2_avx2(const uint8_t* r0, size_t stride, const FixedPhase& p, size_t bytes,
                             uint8_t* out_odd, uint8_t* out_even);

/// Vertically filtered row `y` (inside [begin, end)) of a 3:2 or 2:1 axis from
/// the picture `src`: `bytes` bytes. Needs AVX2.
void vertical_row_fixed_avx2(const uint8_t* src, size_t stride, const FixedPhase& p, uint32_t y,
                             size_t bytes, uint8_t* out);
#endif

}  // namespace veltra::capture
