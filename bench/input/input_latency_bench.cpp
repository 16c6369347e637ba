// Latency from an operator's move event, as the JSON text of the command's
// arguments, to the pointer having moved on the X server in DISPLAY: parse and
// decode as the program does, queue, worker, XTEST, and the MotionNotify that
// another client receives. Prints percentiles.
//
//   input_latency_bench [iterations] [watch]     (default 2000, no watch)
//
// With "watch" the host's local-input watcher runs as in the program (its own
// thread and X connection, raw events from every device), the worker checks the
// pause before each event and the command reads it as inject_input does: the
// cost of detection on the input path.

#include <xcb/xcb.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/diag.h"
#include "input/injection.h"
#include "input/input_event.h"
#include "input/local_first.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Free {
  void operator()(void* p) const { std::free(p); }
};
struct Close {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void report(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  double sum = 0;
  for (double s : samples) sum += s;
  veltra::diag::out(
      "{:<44} n={:<5} p50={:8.1f} us  p90={:8.1f} us  p99={:8.1f} us  max={:8.1f} us  mean={:8.1f} "
      "us",
      what, samples.size(), at(0.50), at(0.90), at(0.99), samples.back(), sum / samples.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const bool watch = argc > 2 && std::string(argv[2]) == "watch";

  // The watching client: motion events of the root window.
  std::unique_ptr<xcb_connection_t, Close> c(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(c.get())) {
    veltra::diag::err_line("nessun server X in DISPLAY");
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
  const uint32_t mask[] = {XCB_EVENT_MASK_POINTER_MOTION};
  xcb_change_window_attributes(c.get(), screen->root, XCB_CW_EVENT_MASK, mask);
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));

  veltra::HostState state;
  state.control_enabled = true;
  auto queue = std::make_shared<veltra::InjectionQueue>(256);
  veltra::input::LocalPause pause;
  veltra::input::start_injection_worker(queue, state, watch ? &pause : nullptr);
  if (watch) veltra::input::start_local_input_watch(pause, state, queue);

  const int w = screen->width_in_pixels, h = screen->height_in_pixels;
  std::vector<double> decode_only, end_to_end;
  for (int i = 0; i < iterations + 50; ++i) {
    // Alternate between two places so that every event really moves.
    const double x = (i % 2) ? 0.25 : 0.75, y = (i % 2) ? 0.75 : 0.25;
    const int px = static_cast<int>(std::lround(x * (w - 1)));
    const int py = static_cast<int>(std::lround(y * (h - 1)));
    const std::string text =
        fmt::format(R"({{"event":{{"k":"m","x":{},"y":{},"t":{}}}}})", x, y, i);

    const auto t0 = Clock::now();
    const auto args = nlohmann::json::parse(text);
    auto event = veltra::decode_input_event(args.at("event"));
    const auto t1 = Clock::now();
    if (!event) return 1;
    veltra::input::queue_event(queue, std::move(*event));
    if (watch && pause.paused(Clock::now())) return 1;  // nobody else uses this display
    bool arrived = false;
    while (!arrived) {
      std::unique_ptr<xcb_generic_event_t, Free> e(xcb_wait_for_event(c.get()));
      if (!e) return 1;
      if ((e->response_type & 0x7F) != XCB_MOTION_NOTIFY) continue;
      const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(e.get());
      arrived = m->root_x == px && m->root_y == py;
    }
    const auto t2 = Clock::now();
    if (i < 50) continue;  // warm-up
    decode_only.push_back(micros(t1 - t0));
    end_to_end.push_back(micros(t2 - t0));
  }
  veltra::diag::out("local-input watch: {}", watch ? "on" : "off");
  report("parse + decode (arguments → InputEvent)", decode_only);
  report("decode → queue → worker → X pointer moved", end_to_end);
  return 0;
}
