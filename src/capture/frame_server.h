#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_loop.h"
#include "capture/file_bytes_channel.h"
#include "core/host_state.h"
#include "platform/monitors.h"
#include "platform/screen_grabber.h"

namespace veltra::capture {

/// The platform pieces one frame-channel connection captures with.
struct CaptureDevices {
  std::unique_ptr<platform::MonitorSource> monitors;
  std::unique_ptr<platform::ScreenGrabber> grabber;
};

/// A connection that has not completed its opening handshake by then is
/// dropped. Only a consumer that passed the handshake takes the single slot.
inline constexpr std::chrono::seconds kHandshakeTimeout{2};
/// Connections in their opening handshake at one time; any further one is
/// closed at once ("[capture] troppe richieste di apertura in corso: ...").
inline constexpr size_t kMaxOpeningHandshakes = 4;

/// Everything the frame-channel server shares with the rest of the host.
struct FrameServerContext {
  uint16_t port = kFramePort;  // 0: any free port (tests)
  std::string token;
  /// The origins a consumer's handshake may come from: the page's own, as the
  /// program's top level names them. None: no consumer is accepted.
  std::vector<std::string> allowed_origins;
  std::shared_ptr<std::atomic<bool>> sharing_enabled;
  std::shared_ptr<std::atomic<uint32_t>> capture_width;
  CoordinateSpace* coordinate_space = nullptr;  // lives for the whole run
  /// Makes the devices for each connection, on its thread; the platform's own
  /// when empty.
  std::function<CaptureDevices()> devices{};
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
  /// Where the bytes of a file-bytes connection ("/file") go. Empty: such a
  /// connection is refused with the same 403 as a stranger.
  FileBytesTarget file_bytes{};
  /// How often an unchanged screen is sent again; zero sends every picture.
  std::chrono::milliseconds refresh = kRefreshPeriod;
};

/// Binds 127.0.0.1:{port} and starts the listener on a network thread of its
/// own (never joined), which runs every opening handshake, the consumer's
/// connection and the file-bytes connections (any number, outside the slot), and starts one capture
/// thread per consumer, one at a time, for the rest of the run. The consumer slot is free again as
/// soon as the consumer's connection ends, whatever the sharing switch says. Logs "[capture] frame
/// server su ws://127.0.0.1:{port}" and answers the bound port; when binding fails, logs "[capture]
/// bind 127.0.0.1:{port} fallito: ..." and answers nothing: there is no frame channel for this run.
/// Throws std::system_error when the thread cannot be created.
std::optional<uint16_t> start_frame_server(FrameServerContext context);

}  // namespace veltra::capture
