// Per-frame cost of scaling and encoding a desktop picture to the size the
// host sends (triangle filter, then libjpeg-turbo at q85), for 1920x1080 to
// the default 1280x720 and for 3840x2160 to the 2560x1440 cap; beside it the
// scaler alone, the encoder alone on a desktop picture drawn at the output
// size and the encoder alone on the scaled picture. The encoding with full
// colour (4:4:4) and with the colour halved (4:2:0), as the page's direct
// route asks. A plain program without the benchmark library, so the same
// figures come from the Windows build under Wine.
// Usage: frame_encode_bench [frames] (default 300): prints the median and the
// 90th percentile in milliseconds of wall time and of the thread's processor
// time (the one that does not grow when the machine is busy), and the output
// size. frame_encode_bench --ppm DIR writes the output-size desktop pictures
// as DIR/desktop-<w>x<h>.ppm, for other encoders to be measured on the same
// pixels (run_frame_encode_bench.sh).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/downscale.h"
#include "capture/frame_encoder.h"
#include "capture/frame_size.h"
#include "capture/jpeg_encoder.h"
#include "platform/cpu_time.h"
#include "platform/screen_grabber.h"

namespace {

using veltra::platform::PictureView;
using veltra::platform::PixelOrder;

// A text-like desktop: white page, grey title bars, lines of "words" made of
// 40 fixed 6x10 glyphs in a few colours, and some coloured panels.
std::vector<uint8_t> desktop(uint32_t w, uint32_t h) {
  std::vector<uint8_t> px(size_t{w} * h * 4, 0xFF);
  std::mt19937 rng(42);
  std::vector<uint64_t> glyphs(40);
  auto bits = [&rng] { return uint64_t{rng()} << 32 | rng(); };
  for (auto& g : glyphs) g = bits() & bits();  // about a quarter of each cell inked
  const uint32_t colours[] = {0x000000, 0x202020, 0x1F4E9C, 0x9C1F1F, 0x1F7A1F, 0x6A1F9C};
  auto put = [&](uint32_t x, uint32_t y, uint32_t rgb) {
    uint8_t* p = &px[(size_t{y} * w + x) * 4];
    p[0] = rgb & 0xFF;
    p[1] = (rgb >> 8) & 0xFF;
    p[2] = (rgb >> 16) & 0xFF;
  };
  for (uint32_t line = 0; (line + 1) * 14 <= h; ++line) {
    const uint32_t top = line * 14;
    if (line % 30 == 0) {  // a title bar now and then
      for (uint32_t y = top; y < top + 14; ++y)
        for (uint32_t x = 0; x < w; ++x) put(x, y, 0xC8C8D0);
      continue;
    }
    const uint32_t colour = colours[rng() % 6];
    uint32_t x = 8;
    while (x + 60 < w / 2 + (line % 2) * (w / 2 - 8)) {
      const uint32_t letters = 2 + rng() % 8;
      for (uint32_t l = 0; l < letters; ++l, x += 6) {
        const uint64_t g = glyphs[rng() % glyphs.size()];
        for (uint32_t gy = 0; gy < 10; ++gy)
          for (uint32_t gx = 0; gx < 5; ++gx)
            if (g >> (gy * 6 + gx) & 1) put(x + gx, top + 2 + gy, colour);
      }
      x += 6;
    }
  }
  for (uint32_t i = 0; i < 6; ++i)
    for (uint32_t y = 100 + i * 150; y < 200 + i * 150 && y < h; ++y)
      for (uint32_t x = w - 400; x < w - 100; ++x) put(x, y, colours[i] | 0x404040);
  return px;
}

double p(std::vector<double>& v, size_t per_ten) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * per_ten / 10)];
}

template <typename Step>
void measure(const char* name, int frames, Step step) {
  using veltra::platform::thread_cpu_time;
  std::vector<double> wall, cpu;
  for (int i = 0; i < frames + 10; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto cpu_start = thread_cpu_time();
    const size_t bytes = step();
    const auto cpu_end = thread_cpu_time();
    const auto end = std::chrono::steady_clock::now();
    if (bytes == 0) {
      std::printf("%s: encode failed\n", name);
      std::exit(1);
    }
    if (i >= 10) {
      wall.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      cpu.push_back(std::chrono::duration<double, std::milli>(cpu_end - cpu_start).count());
    }
    if (i == frames + 9) {
      std::printf(
          "%-42s wall p50 %6.2f ms  p90 %6.2f ms   cpu p50 %6.2f ms  p90 %6.2f ms  %zu KB\n", name,
          p(wall, 5), p(wall, 9), p(cpu, 5), p(cpu, 9), bytes / 1000);
    }
  }
}

struct Sizes {
  uint32_t src_w, src_h, dst_w, dst_h;
};
constexpr Sizes kSizes[] = {{1920, 1080, 1280, 720}, {3840, 2160, 2560, 1440}};

// Binary PPM (RGB) of a BGRX picture.
bool write_ppm(const std::string& path, const std::vector<uint8_t>& px, uint32_t w, uint32_t h) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%u %u\n255\n", w, h);
  std::vector<uint8_t> rgb(size_t{w} * 3);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = &px[(size_t{y} * w + x) * 4];
      rgb[size_t{x} * 3] = p[2];
      rgb[size_t{x} * 3 + 1] = p[1];
      rgb[size_t{x} * 3 + 2] = p[0];
    }
    ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  }
  return std::fclose(f) == 0 && ok;
}

void run(const Sizes& s, int frames) {
  using veltra::capture::Chroma;
  const std::vector<uint8_t> big = desktop(s.src_w, s.src_h);
  const PictureView source{big.data(), s.src_w, s.src_h, size_t{s.src_w} * 4, PixelOrder::kBgrx};
  const std::vector<uint8_t> small = desktop(s.dst_w, s.dst_h);
  const PictureView picture{small.data(), s.dst_w, s.dst_h, size_t{s.dst_w} * 4, PixelOrder::kBgrx};
  const veltra::capture::FrameSize size{s.dst_w, s.dst_h};
  std::vector<uint8_t> scaled(size_t{s.dst_w} * s.dst_h * 4);
  veltra::capture::Downscaler scaler;
  char scale_name[80];
  std::snprintf(scale_name, sizeof scale_name, "%ux%u -> %ux%u, scale alone", s.src_w, s.src_h,
                s.dst_w, s.dst_h);
  measure(scale_name, frames, [&]() -> size_t {
    scaler.scale(big.data(), source.stride, s.src_w, s.src_h, scaled.data(), s.dst_w, s.dst_h);
    return scaled.size();
  });
  const PictureView scaled_view{scaled.data(), s.dst_w, s.dst_h, size_t{s.dst_w} * 4,
                                PixelOrder::kBgrx};
  for (const Chroma chroma : {Chroma::kFull, Chroma::kHalf}) {
    const char* sub = chroma == Chroma::kFull ? "4:4:4" : "4:2:0";
    veltra::capture::FrameEncoder frame;
    frame.set_chroma(chroma);
    char name[80];
    std::snprintf(name, sizeof name, "%ux%u -> %ux%u, scale+jpeg %s", s.src_w, s.src_h, s.dst_w,
                  s.dst_h, sub);
    measure(name, frames,
            [&]() -> size_t { return frame.encode(source, size) ? frame.bytes().size() : 0; });
    veltra::capture::JpegEncoder jpeg;
    jpeg.set_chroma(chroma);
    std::snprintf(name, sizeof name, "%ux%u, jpeg alone %s", s.dst_w, s.dst_h, sub);
    measure(name, frames,
            [&]() -> size_t { return jpeg.encode(picture) ? jpeg.bytes().size() : 0; });
    std::snprintf(name, sizeof name, "%ux%u scaled, jpeg alone %s", s.dst_w, s.dst_h, sub);
    measure(name, frames,
            [&]() -> size_t { return jpeg.encode(scaled_view) ? jpeg.bytes().size() : 0; });
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--ppm") == 0) {
    for (const Sizes& s : kSizes) {
      const std::string path = std::string(argv[2]) + "/desktop-" + std::to_string(s.dst_w) + "x" +
                               std::to_string(s.dst_h) + ".ppm";
      if (!write_ppm(path, desktop(s.dst_w, s.dst_h), s.dst_w, s.dst_h)) {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
      }
    }
    return 0;
  }
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  for (const Sizes& s : kSizes) run(s, frames);
}
