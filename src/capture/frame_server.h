#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "host/host_state.h"

namespace veltra::capture {

/// Everything the frame-channel server shares with the rest of the host.
struct FrameServerContext {
  uint16_t port = kFramePort;
  std::string token;
  std::shared_ptr<std::atomic<bool>> sharing_enabled;
  std::shared_ptr<std::atomic<uint32_t>> capture_width;
  CoordinateSpace* coordinate_space = nullptr;
};

/// Starts the listener on a thread of its own (never joined). Throws
/// std::system_error when the thread cannot be created.
void start_frame_server(FrameServerContext context);

}  // namespace veltra::capture
