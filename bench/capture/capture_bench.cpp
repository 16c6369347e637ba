// Per-frame cost of the capture pipeline on the X server in DISPLAY, split into
// grab (XShm copy), scale (triangle filter) and encode (libjpeg-turbo, q85
// 4:4:4), next to the encoder alone on the same picture. The screen is filled
// with a synthetic text-heavy desktop first. Needs a screen of at least
// 3840x2160 (run_capture_bench.sh starts one). When VELTRA_BENCH_XSERVER_PID
// names the X server, the grab also reports the server's own CPU per frame.
// Per frame: Time is wall time, CPU the benchmark thread's processor time
// (the library's thread clock, as platform/cpu_time.h reads it), the figure
// that stays steady when the machine is busy.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "capture/downscale.h"
#include "capture/frame_encoder.h"
#include "capture/frame_size.h"
#include "capture/jpeg_encoder.h"
#include "platform/screen_grabber.h"

namespace {

using veltra::capture::Downscaler;
using veltra::capture::JpegEncoder;
using veltra::platform::PictureView;
using veltra::platform::ScreenGrabber;

// A desktop of text: white page, grey title bars, two columns of ragged lines
// of words in a few colours in the server's "fixed" font, and some coloured
// panels.
bool paint_text_desktop() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_font_t font = xcb_generate_id(c);
  xcb_open_font(c, font, 5, "fixed");
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const uint32_t white = 0xFFFFFF;
  xcb_create_gc(c, gc, s->root, XCB_GC_FOREGROUND, &white);
  const xcb_rectangle_t all{0, 0, s->width_in_pixels, s->height_in_pixels};
  xcb_poly_fill_rectangle(c, s->root, gc, 1, &all);

  std::mt19937 rng(42);
  const char* words[] = {"capture", "monitor", "sessione",  "operatore", "frame",
                         "JPEG",    "Pronto.", "def",       "return",    "0x1F3A",
                         "{",       "}",       "int",       "const",     "assistenza",
                         "remota",  "file",    "Downloads", "12:41",     "OK"};
  const uint32_t colours[] = {0x000000, 0x202020, 0x1F4E9C, 0x9C1F1F, 0x1F7A1F, 0x6A1F9C};
  for (int y = 0; y < s->height_in_pixels; y += 14) {
    if (y % 420 == 0) {  // a title bar now and then
      const uint32_t grey = 0xC8C8D0;
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &grey);
      const xcb_rectangle_t bar{0, static_cast<int16_t>(y), s->width_in_pixels, 14};
      xcb_poly_fill_rectangle(c, s->root, gc, 1, &bar);
    }
    // Two columns of text per 1920 pixels, ragged lines, some blank.
    for (int x = 8; x < s->width_in_pixels; x += 960) {
      if (rng() % 10 < 3) continue;
      std::string line;
      const size_t length = 20 + rng() % 130;
      while (line.size() < length) {
        line += words[rng() % std::size(words)];
        line += ' ';
      }
      const uint32_t values[] = {colours[rng() % std::size(colours)], white, font};
      xcb_change_gc(c, gc, XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, values);
      // poly_text_8 items: length byte, delta byte, then the characters.
      std::vector<uint8_t> item = {static_cast<uint8_t>(line.size()), 0};
      item.insert(item.end(), line.begin(), line.end());
      xcb_poly_text_8(c, s->root, gc, static_cast<int16_t>(x), static_cast<int16_t>(y + 11),
                      static_cast<uint32_t>(item.size()), item.data());
    }
  }
  for (int i = 0; i < 12; ++i) {  // coloured panels over the text
    const uint32_t colour = 0x404040 + (rng() & 0x7F7F7F);
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t r{static_cast<int16_t>(rng() % 3400), static_cast<int16_t>(rng() % 1900),
                            static_cast<uint16_t>(120 + rng() % 300),
                            static_cast<uint16_t>(60 + rng() % 200)};
    xcb_poly_fill_rectangle(c, s->root, gc, 1, &r);
  }
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return true;
}

// utime + stime of a process, in seconds.
double process_cpu_seconds(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long server_pid() {
  const char* v = std::getenv("VELTRA_BENCH_XSERVER_PID");
  return v ? std::atol(v) : 0;
}

struct Case {
  uint32_t w, h;
};
const Case kCases[] = {{1920, 1080}, {3840, 2160}};

veltra::capture::FrameSize target(const Case& c) {
  return veltra::capture::picture_size(c.w, c.h, c.w == 1920 ? 1280 : 0);
}

void set_label(benchmark::State& state, const Case& c) {
  const auto t = target(c);
  state.SetLabel(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " +
                 std::to_string(t.width) + "x" + std::to_string(t.height));
}

// One grabbed picture per case, kept for the scale and encode benchmarks.
const PictureView& grabbed(const Case& c) {
  static auto grabber = ScreenGrabber::Create();
  static std::vector<std::vector<uint8_t>> copies(std::size(kCases));
  static std::vector<PictureView> views(std::size(kCases));
  const size_t i = static_cast<size_t>(&c - kCases);
  if (copies[i].empty()) {
    auto p = grabber->grab({0, 0, c.w, c.h});
    if (!p) {
      std::fprintf(stderr, "grab: %s\n", p.error().c_str());
      std::exit(1);
    }
    copies[i].assign(p->pixels, p->pixels + p->stride * p->height);
    views[i] = *p;
    views[i].pixels = copies[i].data();
  }
  return views[i];
}

void BM_Grab(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  auto grabber = ScreenGrabber::Create();
  const long pid = server_pid();
  const double server_before = pid ? process_cpu_seconds(pid) : 0;
  for (auto _ : state) {
    auto p = grabber->grab({0, 0, c.w, c.h});
    if (!p) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p->pixels);
  }
  if (pid) {
    state.counters["server_ms"] =
        (process_cpu_seconds(pid) - server_before) * 1000 / static_cast<double>(state.iterations());
  }
  set_label(state, c);
}

void BM_Scale(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const PictureView& src = grabbed(c);
  const auto t = target(c);
  std::vector<uint8_t> dst(size_t{t.width} * t.height * 4);
  Downscaler scaler;
  for (auto _ : state) {
    scaler.scale(src.pixels, src.stride, src.width, src.height, dst.data(), t.width, t.height);
    benchmark::DoNotOptimize(dst.data());
  }
  set_label(state, c);
}

void BM_ScalePortable(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const PictureView& src = grabbed(c);
  const auto t = target(c);
  std::vector<uint8_t> dst(size_t{t.width} * t.height * 4);
  Downscaler scaler;
  for (auto _ : state) {
    scaler.scale_portable(src.pixels, src.stride, src.width, src.height, dst.data(), t.width,
                          t.height);
    benchmark::DoNotOptimize(dst.data());
  }
  set_label(state, c);
}

// libjpeg-turbo alone on the picture the pipeline sends (already scaled).
void BM_EncodeAlone(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const PictureView& src = grabbed(c);
  const auto t = target(c);
  std::vector<uint8_t> scaled(size_t{t.width} * t.height * 4);
  Downscaler().scale(src.pixels, src.stride, src.width, src.height, scaled.data(), t.width,
                     t.height);
  const PictureView picture{scaled.data(), t.width, t.height, size_t{t.width} * 4, src.order};
  JpegEncoder encoder;
  for (auto _ : state) {
    if (!encoder.encode(picture)) state.SkipWithError("encode");
  }
  state.counters["jpeg_KB"] = static_cast<double>(encoder.bytes().size()) / 1000;
  // VELTRA_BENCH_SAVE=dir keeps the encoded pictures, to see what was measured.
  if (const char* dir = std::getenv("VELTRA_BENCH_SAVE")) {
    const std::string path =
        std::string(dir) + "/capture_bench_" + std::to_string(t.width) + ".jpg";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(encoder.bytes().data()),
               static_cast<std::streamsize>(encoder.bytes().size()));
  }
  set_label(state, c);
}

// The whole frame as the loop does it: grab, then scale and encode band by band.
void BM_Frame(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const auto t = target(c);
  auto grabber = ScreenGrabber::Create();
  veltra::capture::FrameEncoder encoder;
  const long pid = server_pid();
  const double server_before = pid ? process_cpu_seconds(pid) : 0;
  for (auto _ : state) {
    auto p = grabber->grab({0, 0, c.w, c.h});
    if (!p) {
      state.SkipWithError(p.error().c_str());
      break;
    }
    if (!encoder.encode(*p, t)) state.SkipWithError("encode");
  }
  if (pid) {
    state.counters["server_ms"] =
        (process_cpu_seconds(pid) - server_before) * 1000 / static_cast<double>(state.iterations());
  }
  set_label(state, c);
}

// Scale the whole picture, then encode it: the layout the band-by-band
// encoder replaces, for comparison.
void BM_ScaleThenEncode(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const PictureView& src = grabbed(c);
  const auto t = target(c);
  std::vector<uint8_t> scaled(size_t{t.width} * t.height * 4);
  Downscaler scaler;
  JpegEncoder encoder;
  for (auto _ : state) {
    scaler.scale(src.pixels, src.stride, src.width, src.height, scaled.data(), t.width, t.height);
    if (!encoder.encode({scaled.data(), t.width, t.height, size_t{t.width} * 4, src.order}))
      state.SkipWithError("encode");
  }
  set_label(state, c);
}

// Scale and encode band by band from a grabbed picture, without the grab.
void BM_ScaleAndEncode(benchmark::State& state) {
  const Case& c = kCases[state.range(0)];
  const PictureView& src = grabbed(c);
  veltra::capture::FrameEncoder encoder;
  for (auto _ : state) {
    if (!encoder.encode(src, target(c))) state.SkipWithError("encode");
  }
  set_label(state, c);
}

// On a shared machine the least time of the repetitions is the steadiest figure.
double kMin(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_Grab)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", kMin);
BENCHMARK(BM_Scale)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", kMin);
BENCHMARK(BM_ScalePortable)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", kMin);
BENCHMARK(BM_EncodeAlone)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", kMin);
BENCHMARK(BM_ScaleThenEncode)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", kMin);
BENCHMARK(BM_ScaleAndEncode)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", kMin);
BENCHMARK(BM_Frame)
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", kMin);

}  // namespace

int main(int argc, char** argv) {
  if (!paint_text_desktop()) {
    std::fprintf(stderr, "no X server in DISPLAY\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
