#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "capture/chroma.h"
#include "common/expected.h"
#include "core/host_state.h"
#include "platform/monitors.h"
#include "platform/screen_grabber.h"

namespace veltra::capture {

inline constexpr std::chrono::milliseconds kFrameInterval{83};
inline constexpr std::chrono::milliseconds kIdlePoll{200};
inline constexpr std::chrono::milliseconds kFailurePause{250};
inline constexpr std::chrono::seconds kStatsPeriod{5};
/// How often an unchanged screen is sent again, so that a consumer that lost a
/// picture or joined late is right again within this time.
inline constexpr std::chrono::milliseconds kRefreshPeriod{2000};

/// How one connection's pictures are made and when they go out.
struct StreamSettings {
  /// Colour sampling of the pictures.
  Chroma chroma = Chroma::kFull;
  /// An unchanged screen is neither scaled nor encoded nor sent, except once
  /// more one period after the last change (a consumer busy with the previous
  /// picture may have dropped the last one) and then once every `refresh`.
  /// Zero sends every period's picture, changed or not.
  std::chrono::milliseconds refresh = kRefreshPeriod;
};

/// The consumer's end of the frame channel: each call writes one complete
/// message and blocks until it is handed to the system. Errors are the write
/// error's description.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual Status send_text(std::string_view text) = 0;
  virtual Status send_binary(std::span<const uint8_t> bytes) = 0;
  /// Why the consumer has gone, once it has; nothing while it is there. The
  /// loop asks at every turn, so it ends even while sharing is off and
  /// nothing is written.
  virtual std::optional<std::string> gone() const { return std::nullopt; }
};

/// Time for the loop's pacing; tests substitute a clock whose sleeps only
/// advance it.
class LoopClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~LoopClock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(duration d) = 0;
  /// The monotonic clock and real sleeps.
  static LoopClock& steady();
};

/// The host cells the loop reads (`sharing_enabled` at every iteration,
/// `capture_width` at every frame) and writes (the coordinate space, once).
struct CaptureCells {
  const std::atomic<bool>& sharing_enabled;
  const std::atomic<uint32_t>& capture_width;
  CoordinateSpace& coordinate_space;
};

/// Streams the primary monitor (or the first one) to `sink` while sharing is
/// on: the screen is grabbed about 12 times a second and a picture goes out
/// when it changed (within one period of the change), when its size changed
/// (preceded by a `meta` message), first after sharing comes back on, and as
/// `settings.refresh` says. Returns only when the connection has to end, with
/// the reason: the consumer has gone, the monitor listing failed or found
/// nothing, a write failed, or the encoder failed. A failed capture is logged
/// and retried after a pause. Runs on the frame-channel consumer thread.
std::string stream_frames(FrameSink& sink, platform::MonitorSource& monitors,
                          platform::ScreenGrabber& grabber, const CaptureCells& cells,
                          LoopClock& clock = LoopClock::steady(),
                          const StreamSettings& settings = {});

}  // namespace veltra::capture
