#include "capture/capture_loop.h"

#include <thread>
#include <vector>

#include "capture/frame_encoder.h"
#include "capture/frame_size.h"
#include "capture/screen_change.h"
#include "core/diag.h"

namespace veltra::capture {
namespace {

using platform::MonitorInfo;
using platform::PictureView;

class SteadyClock : public LoopClock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};

// The captured monitor: the first one flagged primary, else the first one.
const MonitorInfo& choose_monitor(const std::vector<MonitorInfo>& monitors) {
  for (const MonitorInfo& m : monitors) {
    if (m.primary) return m;
  }
  return monitors.front();
}

// Per-connection state of the pipeline; buffers live as long as the connection.
class FrameStream {
 public:
  FrameStream(FrameSink& sink, platform::MonitorSource& monitors, platform::ScreenGrabber& grabber,
              const CaptureCells& cells, LoopClock& clock, uint64_t monitor,
              const StreamSettings& settings)
      : sink_(sink),
        monitors_(monitors),
        grabber_(grabber),
        cells_(cells),
        clock_(clock),
        monitor_(monitor),
        refresh_(settings.refresh),
        period_start_(clock.now()) {
    encoder_.set_chroma(settings.chroma);
  }

  std::string run() {
    for (;;) {
      if (auto reason = sink_.gone()) return *reason;
      const LoopClock::time_point started = clock_.now();
      if (!cells_.sharing_enabled.load()) {
        // The first picture after a pause goes out whatever the screen shows.
        screen_.forget();
        clock_.sleep_for(kIdlePoll);
        continue;
      }
      auto captured = capture();
      if (!captured) {
        diag::err("[capture] frame perso: {}", captured.error());
        clock_.sleep_for(kFailurePause);
        continue;
      }
      const FrameSize size =
          picture_size(captured->width, captured->height, cells_.capture_width.load());
      if (due(*captured, size, started)) {
        if (Status sent = send(*captured, size); !sent) return sent.error();
        last_sent_ = started;
      }
      const auto spent = clock_.now() - started;
      if (spent < kFrameInterval) clock_.sleep_for(kFrameInterval - spent);
    }
  }

 private:
  // The monitor's current mode, copied from the screen.
  Expected<PictureView> capture() {
    auto mode = monitors_.describe(monitor_);
    if (!mode) return Expected<PictureView>::failure(mode.error());
    return grabber_.grab({mode->x, mode->y, mode->width, mode->height});
  }

  // Whether this period's grab goes out: always when skipping is off; else when
  // the screen changed in this period or the one before (one more picture once
  // it has settled, in case the consumer dropped the last one), when the
  // picture's size changed, or when the refresh period has passed.
  bool due(const PictureView& captured, FrameSize size, LoopClock::time_point now) {
    if (refresh_.count() == 0) return true;
    const bool changed = screen_.changed(captured);
    const bool settling = changed_before_;
    changed_before_ = changed;
    if (changed || settling || !announced_ || size != announced_size_) return true;
    return now - last_sent_ >= refresh_;
  }

  Status send(const PictureView& captured, FrameSize size) {
    if (!announced_ || size != announced_size_) {
      if (Status s = sink_.send_text(meta_message(size)); !s) return s;
      announced_ = true;
      announced_size_ = size;
      diag::out("[capture] sorgente {}x{}", size.width, size.height);
    }
    if (Status s = encoder_.encode(captured, size); !s) return s;
    // Written straight from the encoder's buffer: the write returns only once
    // the whole message is with the system, so there is nothing left to flush.
    if (Status s = sink_.send_binary(encoder_.bytes()); !s) return s;
    count_frame(encoder_.bytes().size());
    return {};
  }

  void count_frame(size_t jpeg_bytes) {
    ++frames_;
    const auto now = clock_.now();
    const auto elapsed = now - period_start_;
    if (elapsed < kStatsPeriod) return;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    diag::out("[capture] {:.1f} fps, {} KiB/frame", frames_ / seconds, jpeg_bytes / 1024);
    frames_ = 0;
    period_start_ = now;
  }

  FrameSink& sink_;
  platform::MonitorSource& monitors_;
  platform::ScreenGrabber& grabber_;
  const CaptureCells& cells_;
  LoopClock& clock_;
  const uint64_t monitor_;
  const std::chrono::milliseconds refresh_;

  ScreenChange screen_;
  bool changed_before_ = false;
  LoopClock::time_point last_sent_{};
  bool announced_ = false;
  FrameSize announced_size_;
  FrameEncoder encoder_;
  uint64_t frames_ = 0;
  LoopClock::time_point period_start_;
};

}  // namespace

LoopClock& LoopClock::steady() {
  // Never destroyed: consumer threads are never joined and may still pace
  // themselves while the process runs its exit handlers.
  static SteadyClock* const clock = new SteadyClock;
  return *clock;
}

std::string stream_frames(FrameSink& sink, platform::MonitorSource& monitors,
                          platform::ScreenGrabber& grabber, const CaptureCells& cells,
                          LoopClock& clock, const StreamSettings& settings) {
  diag::out_line("[capture] WebView autorizzata");
  auto listed = monitors.list();
  if (!listed) return listed.error();
  diag::out("[capture] monitor rilevati: {}", listed->size());
  if (listed->empty()) return "nessun monitor rilevato";
  const uint64_t chosen = choose_monitor(*listed).handle;
  if (auto mode = monitors.describe(chosen)) {
    const auto as_int32 = [](uint32_t v) { return v > INT32_MAX ? 0 : static_cast<int32_t>(v); };
    set_coordinate_space(cells.coordinate_space, mode->x, mode->y, as_int32(mode->width),
                         as_int32(mode->height));
  } else {
    diag::err("[capture] geometria monitor non leggibile: {}", mode.error());
  }
  FrameStream stream(sink, monitors, grabber, cells, clock, chosen, settings);
  return stream.run();
}

}  // namespace veltra::capture
