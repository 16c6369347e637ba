// Per-frame cost of scaling and encoding one 1920x1080 desktop picture to the
// default 1280-wide frame (triangle filter, then libjpeg-turbo at q85 4:4:4),
// and of the encoder alone on a 1280x720 picture; the same again with the
// colour halved (4:2:0), as the page's direct route asks. A plain program without the
// benchmark library, so the same figures come from the Windows build under
// Wine. Usage: frame_encode_bench [frames] (default 300). Prints the median and
// the 90th percentile in milliseconds of wall time and of the thread's
// processor time (the one that does not grow when the machine is busy), and
// the JPEG size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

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
          "%-40s wall p50 %6.2f ms  p90 %6.2f ms   cpu p50 %6.2f ms  p90 %6.2f ms  %zu KB\n", name,
          p(wall, 5), p(wall, 9), p(cpu, 5), p(cpu, 9), bytes / 1000);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const std::vector<uint8_t> big = desktop(1920, 1080);
  const PictureView source{big.data(), 1920, 1080, size_t{1920} * 4, PixelOrder::kBgrx};
  veltra::capture::FrameEncoder frame;
  measure("1920x1080 -> 1280x720, scale+jpeg", frames, [&]() -> size_t {
    return frame.encode(source, {1280, 720}) ? frame.bytes().size() : 0;
  });
  const std::vector<uint8_t> small = desktop(1280, 720);
  const PictureView picture{small.data(), 1280, 720, size_t{1280} * 4, PixelOrder::kBgrx};
  veltra::capture::JpegEncoder jpeg;
  measure("1280x720, jpeg alone", frames,
          [&]() -> size_t { return jpeg.encode(picture) ? jpeg.bytes().size() : 0; });
  frame.set_chroma(veltra::capture::Chroma::kHalf);
  measure("1920x1080 -> 1280x720, scale+jpeg 4:2:0", frames, [&]() -> size_t {
    return frame.encode(source, {1280, 720}) ? frame.bytes().size() : 0;
  });
  jpeg.set_chroma(veltra::capture::Chroma::kHalf);
  measure("1280x720, jpeg alone 4:2:0", frames,
          [&]() -> size_t { return jpeg.encode(picture) ? jpeg.bytes().size() : 0; });
}
