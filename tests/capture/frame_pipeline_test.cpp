// Picture sizes, the meta message, the triangle downscaler and the JPEG encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "capture/downscale.h"
#include "capture/downscale_fixed.h"
#include "capture/frame_encoder.h"
#include "capture/frame_size.h"
#include "capture/jpeg_encoder.h"
#include "jpeg_decode.h"

namespace veltra::capture {
namespace {

using platform::PictureView;
using platform::PixelOrder;

TEST(CapturePictureSize, FollowsTheWidthRules) {
  struct Case {
    uint32_t w, h, capture_width;
    FrameSize expected;
  };
  const Case cases[] = {
      {1920, 1080, 1280, {1280, 720}},   // the start value
      {1366, 768, 1000, {1000, 562}},    // height rounded down
      {3840, 2160, 0, {2560, 1440}},     // native, but never above 2560
      {1920, 1080, 0, {1920, 1080}},     // native
      {1024, 768, 1280, {1024, 768}},    // never enlarged
      {1280, 1024, 1280, {1280, 1024}},  // equal width: no scaling
      {2561, 1, 2560, {2560, 1}},        // height at least 1
      {9000, 2, 640, {640, 1}},
      {5120, 2880, 4000, {2560, 1440}},  // a width above the cap is capped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(picture_size(c.w, c.h, c.capture_width), c.expected)
        << c.w << "x" << c.h << " at " << c.capture_width;
  }
}

TEST(CaptureMetaMessage, IsCompactJsonInKeyOrder) {
  EXPECT_EQ(meta_message({1280, 720}), R"({"type":"meta","w":1280,"h":720,"fps":12})");
}

// --- triangle filter -------------------------------------------------------

std::vector<uint8_t> random_pixels(uint32_t h, size_t stride, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(stride * h);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(CaptureTriangleFilter, WeightsAreNormalisedAndWindowsStayInside) {
  for (auto [src, dst] : {std::pair{1920u, 1280u},
                          {3840u, 1280u},
                          {7u, 3u},
                          {3u, 1u},
                          {1366u, 1000u},
                          {100u, 100u},
                          {2u, 1u}}) {
    const AxisFilter f = make_triangle_filter(src, dst, 4);
    EXPECT_EQ(f.taps % 4, 0u);
    for (uint32_t i = 0; i < dst; ++i) {
      int sum = 0;
      for (uint32_t k = 0; k < f.taps; ++k) {
        const int16_t w = f.weights[size_t{i} * f.taps + k];
        EXPECT_GE(w, 0);
        if (w != 0) {
          EXPECT_LT(static_cast<uint32_t>(f.first[i]) + k, src) << src << "->" << dst;
        }
        sum += w;
      }
      EXPECT_EQ(sum, 1 << kFilterBits) << src << "->" << dst << " at " << i;
      EXPECT_GE(f.first[i], 0);
      if (src >= f.taps) {
        EXPECT_LE(f.first[i] + f.taps, src);
      }
    }
  }
}

TEST(CaptureDownscaler, KeepsFlatAreasExact) {
  const uint32_t w = 1000, h = 500;
  std::vector<uint8_t> src(size_t{w} * h * 4);
  for (size_t i = 0; i < src.size(); i += 4) {
    src[i] = 10;
    src[i + 1] = 200;
    src[i + 2] = 255;
    src[i + 3] = 0;
  }
  std::vector<uint8_t> dst(size_t{333} * 166 * 4);
  Downscaler scaler;
  scaler.scale(src.data(), w * 4, w, h, dst.data(), 333, 166);
  for (size_t i = 0; i < dst.size(); i += 4) {
    ASSERT_EQ(dst[i], 10);
    ASSERT_EQ(dst[i + 1], 200);
    ASSERT_EQ(dst[i + 2], 255);
    ASSERT_EQ(dst[i + 3], 0);
  }
}

// One-pixel stripes reduced 4:1 must come out as their average, as an
// area-correct filter gives; sampling two neighbours would give 0 or 255.
TEST(CaptureDownscaler, AveragesFineDetailAtLargeRatios) {
  const uint32_t w = 1024, h = 1024;
  std::vector<uint8_t> src(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &src[(size_t{y} * w + x) * 4];
      p[0] = p[1] = p[2] = p[3] = (x % 2 == 0) ? 255 : 0;  // vertical stripes
      if (y % 2 == 0) p[1] = 255 - p[1];                   // checkerboard in green
    }
  }
  std::vector<uint8_t> dst(256 * 256 * 4);
  Downscaler scaler;
  scaler.scale(src.data(), w * 4, w, h, dst.data(), 256, 256);
  for (uint32_t y = 1; y < 255; ++y) {
    for (uint32_t x = 1; x < 255; ++x) {
      const uint8_t* p = &dst[(size_t{y} * 256 + x) * 4];
      ASSERT_NEAR(p[0], 127.5, 1.0) << x << "," << y;
      ASSERT_NEAR(p[1], 127.5, 1.0) << x << "," << y;
    }
  }
}

TEST(CaptureDownscaler, SimdAndPortablePathsAgree) {
  struct Case {
    uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {{1920, 1080, 1280, 720}, {1366, 768, 1000, 562}, {3840, 2160, 640, 360},
                        {977, 13, 641, 5},       {2561, 1, 2560, 1},     {50, 3, 9, 1},
                        {4000, 200, 7, 3}};
  for (const Case& c : cases) {
    const size_t stride = size_t{c.sw} * 4 + 12;  // rows need not be packed
    const auto src = random_pixels(c.sh, stride, c.sw * 31 + c.dw);
    std::vector<uint8_t> fast(size_t{c.dw} * c.dh * 4), portable(fast.size());
    Downscaler a, b;
    a.scale(src.data(), stride, c.sw, c.sh, fast.data(), c.dw, c.dh);
    b.scale_portable(src.data(), stride, c.sw, c.sh, portable.data(), c.dw, c.dh);
    EXPECT_EQ(fast, portable) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// The common reductions (3:2, 2:1) are recognised on each axis on its own,
// and all outputs but the edge-cut ones follow the fixed phase.
TEST(CaptureDownscaler, FindsTheFixedPhaseOfTheCommonRatios) {
  using Kind = FixedPhase::Kind;
  struct Case {
    uint32_t src, dst;
    Kind kind;
  };
  const Case cases[] = {
      {1920, 1280, Kind::kThreeToTwo},
      {3840, 2560, Kind::kThreeToTwo},
      {2880, 1920, Kind::kThreeToTwo},
      {1080, 720, Kind::kThreeToTwo},
      {2883, 1922, Kind::kThreeToTwo},  // odd source
      {2560, 1280, Kind::kTwoToOne},
      {3840, 1920, Kind::kTwoToOne},
      {2562, 1281, Kind::kTwoToOne},  // odd output
      {1081, 720, Kind::kNone},
      {1366, 1000, Kind::kNone},
      {3, 2, Kind::kNone},
      {1280, 1280, Kind::kNone},
  };
  for (const Case& c : cases) {
    const FixedPhase p = find_fixed_phase(make_triangle_filter(c.src, c.dst, 4), c.src, c.dst);
    EXPECT_EQ(p.kind, c.kind) << c.src << "->" << c.dst;
    if (c.kind != Kind::kNone) {
      EXPECT_EQ(p.begin, 1u) << c.src << "->" << c.dst;
      EXPECT_GE(p.end, c.dst - 1) << c.src << "->" << c.dst;
    }
  }
}

// Whatever kernels a size takes (fixed phase on one axis, both or neither),
// the bytes are the general filter's, for the whole picture and band by band
// in bands that split the 3:2 row pairs.
TEST(CaptureDownscaler, FixedPhaseKernelsGiveTheGeneralFiltersBytes) {
  struct Case {
    uint32_t sw, sh, dw, dh;
  };
  const Case cases[] = {
      {1920, 33, 1280, 22},    // 3:2 both ways
      {300, 201, 200, 134},    // 3:2, odd source height
      {2883, 9, 1922, 6},      // 3:2, odd source width
      {1920, 31, 1280, 20},    // 3:2 across, general down
      {1366, 768, 1000, 512},  // general across, 3:2 down
      {2560, 40, 1280, 20},    // 2:1 both ways
      {2562, 15, 1281, 7},     // 2:1 across to an odd width, general down
      {27, 30, 18, 20},        // small: the kernels and the edges meet
      {9, 9, 6, 6},            // too small for a group of eight
      {6, 4, 4, 2},
  };
  for (const Case& c : cases) {
    const size_t stride = size_t{c.sw} * 4 + 20;  // rows with padding
    const auto src = random_pixels(c.sh, stride, c.sw + c.sh);
    const size_t row_bytes = size_t{c.dw} * 4;
    std::vector<uint8_t> fast(row_bytes * c.dh), general(fast.size()), bands(fast.size());
    Downscaler a, b;
    a.scale(src.data(), stride, c.sw, c.sh, fast.data(), c.dw, c.dh);
    b.scale_portable(src.data(), stride, c.sw, c.sh, general.data(), c.dw, c.dh);
    EXPECT_EQ(fast, general) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    for (uint32_t y = 0; y < c.dh; y += 5) {
      const uint32_t end = std::min(y + 5, c.dh);
      a.scale_rows(src.data(), stride, c.sw, c.sh, c.dw, c.dh, y, end, &bands[row_bytes * y],
                   row_bytes);
    }
    EXPECT_EQ(bands, general) << "bands of 5, " << c.sw << "x" << c.sh << " -> " << c.dw << "x"
                              << c.dh;
  }
}

// --- JPEG encoder ----------------------------------------------------------

uint16_t quality85(int v) {
  return static_cast<uint16_t>(std::max(1, (v * 30 + 50) / 100));
}

// A w x h picture in four quadrants: blue, green, red, white (B,G,R,X byte
// order); the fourth byte is 17, which the encoder ignores.
std::vector<uint8_t> quadrants(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[(size_t{y} * w + x) * 4];
      const int q = (y >= h / 2) * 2 + (x >= w / 2);
      p[0] = (q == 0 || q == 3) ? 255 : 0;
      p[1] = (q == 1 || q == 3) ? 255 : 0;
      p[2] = (q == 2 || q == 3) ? 255 : 0;
      p[3] = 17;
    }
  return px;
}

// The centres of a decoded quadrants() picture at least 64x48 keep their colours
// (R,G,B after decoding), each channel within `tolerance`.
void expect_quadrant_colours(const testing::Decoded& d, int tolerance) {
  const auto near = [&](uint32_t x, uint32_t y, int r, int g, int b) {
    const uint8_t* p = d.at(x, y);
    EXPECT_NEAR(p[0], r, tolerance) << x << "," << y;
    EXPECT_NEAR(p[1], g, tolerance) << x << "," << y;
    EXPECT_NEAR(p[2], b, tolerance) << x << "," << y;
  };
  near(8, 8, 0, 0, 255);
  near(56, 8, 0, 255, 0);
  near(8, 40, 255, 0, 0);
  near(56, 40, 255, 255, 255);
}

TEST(CaptureJpegEncoder, WritesBaselineJfif444WithTheStandardTablesAtQuality85) {
  constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                             14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                             18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                             49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  int chroma[64];
  for (int i = 0; i < 64; ++i) chroma[i] = 99;
  const int top[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) chroma[r * 8 + c] = top[r][c];

  const uint32_t w = 64, h = 48;
  const std::vector<uint8_t> px = quadrants(w, h);
  JpegEncoder encoder;
  ASSERT_TRUE(encoder.encode(PictureView{px.data(), w, h, w * 4, PixelOrder::kBgrx}));
  const auto d = testing::decode_jpeg(encoder.bytes());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->width, w);
  EXPECT_EQ(d->height, h);
  EXPECT_EQ(d->components, 3);
  EXPECT_TRUE(d->baseline);
  EXPECT_TRUE(d->jfif);
  EXPECT_TRUE(d->all_full_resolution);
  ASSERT_EQ(d->luma_table.size(), 64u);
  ASSERT_EQ(d->chroma_table.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(d->luma_table[i], quality85(kLuma[i])) << i;
    EXPECT_EQ(d->chroma_table[i], quality85(chroma[i])) << i;
  }
  // The standard Huffman tables: the luminance DC and AC code-length counts as
  // the standard lists them, each after its table class and number.
  const std::vector<uint8_t> first(encoder.bytes().begin(), encoder.bytes().end());
  auto holds = [&](std::initializer_list<uint8_t> seq) {
    return std::search(first.begin(), first.end(), seq.begin(), seq.end()) != first.end();
  };
  EXPECT_TRUE(holds({0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0,  0, 0,
                     0,    0,    0,    0,    0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_TRUE(
      holds({0xFF, 0xC4, 0x00, 0xB5, 0x10, 0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}));
  expect_quadrant_colours(*d, 6);

  // The same picture in R,G,B,X order encodes to the same file.
  std::vector<uint8_t> rgbx = px;
  for (size_t i = 0; i < rgbx.size(); i += 4) std::swap(rgbx[i], rgbx[i + 2]);
  ASSERT_TRUE(encoder.encode(PictureView{rgbx.data(), w, h, w * 4, PixelOrder::kRgbx}));
  EXPECT_TRUE(
      std::equal(first.begin(), first.end(), encoder.bytes().begin(), encoder.bytes().end()));
}

// Halved colour: the same tables and colours, luma 2x2 against colour 1x1, for
// sizes that fill the 16x16 blocks and sizes that leave them partly empty; back
// to full colour when asked.
TEST(CaptureJpegEncoder, HalvesTheColourOnRequestAndKeepsTheColours) {
  JpegEncoder full_encoder;
  JpegEncoder encoder;
  encoder.set_chroma(Chroma::kHalf);
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{64, 48}, {65, 49}, {1, 1}, {17, 3}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::vector<uint8_t> px = quadrants(w, h);
    const PictureView picture{px.data(), w, h, size_t{w} * 4, PixelOrder::kBgrx};
    ASSERT_TRUE(encoder.encode(picture));
    const auto d = testing::decode_jpeg(encoder.bytes());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->width, w);
    EXPECT_EQ(d->height, h);
    EXPECT_TRUE(d->baseline && d->jfif);
    EXPECT_TRUE(d->chroma_halved);
    ASSERT_TRUE(full_encoder.encode(picture));
    const auto full = testing::decode_jpeg(full_encoder.bytes());
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(d->luma_table, full->luma_table);
    EXPECT_EQ(d->chroma_table, full->chroma_table);
    if (w >= 64) expect_quadrant_colours(*d, 8);  // centres away from shared colour
  }
  encoder.set_chroma(Chroma::kFull);
  std::vector<uint8_t> grey(16 * 16 * 4, 90);
  ASSERT_TRUE(encoder.encode(PictureView{grey.data(), 16, 16, 64, PixelOrder::kBgrx}));
  const auto d = testing::decode_jpeg(encoder.bytes());
  ASSERT_TRUE(d.has_value());
  EXPECT_TRUE(d->all_full_resolution);
}

TEST(CaptureJpegEncoder, GrowsItsBufferForLargePicturesAndKeepsIt) {
  const uint32_t w = 1024, h = 768;
  const auto noise = random_pixels(h, size_t{w} * 4, 7);  // far more than 4 KiB as JPEG
  JpegEncoder encoder(4096);
  EXPECT_EQ(encoder.capacity(), 4096u);
  ASSERT_TRUE(encoder.encode(PictureView{noise.data(), w, h, size_t{w} * 4, PixelOrder::kBgrx}));
  const size_t grown = encoder.capacity();
  EXPECT_GT(grown, 4096u);
  EXPECT_GE(grown, encoder.bytes().size());
  const auto d = testing::decode_jpeg(encoder.bytes());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->width, w);
  // A small picture afterwards reuses the grown buffer.
  std::vector<uint8_t> small(16 * 16 * 4, 90);
  ASSERT_TRUE(encoder.encode(PictureView{small.data(), 16, 16, 64, PixelOrder::kBgrx}));
  EXPECT_EQ(encoder.capacity(), grown);
  EXPECT_TRUE(testing::decode_jpeg(encoder.bytes()).has_value());
}

TEST(CaptureJpegEncoder, RefusesSizesTheFormatCannotHoldAndRecovers) {
  std::vector<uint8_t> row(size_t{70000} * 4, 0);
  JpegEncoder encoder;
  EXPECT_FALSE(encoder.encode(PictureView{row.data(), 0, 1, 0, PixelOrder::kBgrx}));
  const Status too_wide =
      encoder.encode(PictureView{row.data(), 70000, 1, row.size(), PixelOrder::kBgrx});
  ASSERT_FALSE(too_wide);
  EXPECT_FALSE(too_wide.error().empty());
  EXPECT_TRUE(encoder.bytes().empty());
  // The encoder still works after a failure.
  ASSERT_TRUE(encoder.encode(PictureView{row.data(), 100, 1, row.size(), PixelOrder::kBgrx}));
  EXPECT_TRUE(testing::decode_jpeg(encoder.bytes()).has_value());
}

// Scaling band by band for the encoder gives the very file that scaling the
// whole picture first would give; a picture that needs no scaling goes as is.
TEST(CaptureFrameEncoder, ScalesBandByBandIntoTheSameFile) {
  const uint32_t w = 1366, h = 771;  // 771: the last band is a partial one
  const auto src = random_pixels(h, size_t{w} * 4, 3);
  const PictureView captured{src.data(), w, h, size_t{w} * 4, PixelOrder::kBgrx};
  const FrameSize size = picture_size(w, h, 1000);
  std::vector<uint8_t> scaled(size_t{size.width} * size.height * 4);
  Downscaler().scale(src.data(), captured.stride, w, h, scaled.data(), size.width, size.height);
  JpegEncoder whole;
  ASSERT_TRUE(whole.encode(PictureView{scaled.data(), size.width, size.height,
                                       size_t{size.width} * 4, PixelOrder::kBgrx}));

  FrameEncoder frames;
  for (int round = 0; round < 2; ++round) {  // buffers reused
    ASSERT_TRUE(frames.encode(captured, size));
    EXPECT_TRUE(std::equal(frames.bytes().begin(), frames.bytes().end(), whole.bytes().begin(),
                           whole.bytes().end()));
  }
  ASSERT_TRUE(frames.encode(captured, FrameSize{w, h}));
  const auto d = testing::decode_jpeg(frames.bytes());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->width, w);
  EXPECT_EQ(d->height, h);
}

}  // namespace
}  // namespace veltra::capture
