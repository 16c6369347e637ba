#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/rect.h"

namespace veltra {

/// Input coordinate space: the desktop rectangle, in physical pixels, that
/// normalised operator coordinates refer to. Published as one value under a
/// lock of its own, so a reader always gets one stored rectangle whole, never
/// parts of two. Any thread.
class CoordinateSpace {
 public:
  Rect load() const {
    std::lock_guard lock(mu_);
    return rect_;
  }
  void store(const Rect& rect) {
    std::lock_guard lock(mu_);
    rect_ = rect;
  }

 private:
  mutable std::mutex mu_;
  Rect rect_;
};

/// The rectangle last stored (all zero before the first).
inline Rect load(const CoordinateSpace& space) {
  return space.load();
}

/// Stores a rectangle as the coordinate space and logs
/// "[input] spazio coordinate: WxH @ (L,T)". A rectangle without positive width
/// and height is ignored without a message. Any thread.
void set_coordinate_space(CoordinateSpace& space, int32_t left, int32_t top, int32_t width,
                          int32_t height);

inline constexpr uint16_t kFramePort = 9911;
inline constexpr uint32_t kDefaultCaptureWidth = 1280;

/// The host's process-wide shared cells. Each cell has its own synchronisation
/// and no code holds two of them at once. The object lives for the whole run
/// and is never destroyed (threads that use it are never joined).
struct HostState {
  std::atomic<bool> control_enabled{false};
  /// Shared with the frame-channel server; created by the setup step.
  std::shared_ptr<std::atomic<bool>> sharing_enabled = std::make_shared<std::atomic<bool>>(false);
  /// 0 = the monitor's own width (still limited by the capture loop).
  std::shared_ptr<std::atomic<uint32_t>> capture_width =
      std::make_shared<std::atomic<uint32_t>>(kDefaultCaptureWidth);
  CoordinateSpace coordinate_space;
  /// Set once by the setup step, before any command runs; read-only afterwards.
  std::string frame_token;
};

}  // namespace veltra
