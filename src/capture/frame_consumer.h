#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/capture_loop.h"

namespace veltra::capture {

using FrameWebSocket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

/// Time the server allows for the closing handshake once either side has
/// started it.
inline constexpr std::chrono::seconds kCloseTimeout{2};
/// Largest message the consumer may send; it has nothing to say, so anything
/// bigger ends the connection.
inline constexpr size_t kConsumerMessageMax = 4096;

/// A connection on the frame channel's port past its opening handshake keeps
/// its own time from then on: no idle limit and no ping, kCloseTimeout for the
/// closing handshake. It reads messages up to `message_max` bytes and writes
/// every message as one frame.
void set_open_connection_limits(FrameWebSocket& ws, size_t message_max);

/// The connection of the one consumer that passed the opening handshake.
///
/// Its network side runs on the frame server's network thread: it reads
/// whatever the consumer sends and throws it away, answers a Close as the
/// protocol asks, and notices at once when the connection ends, whether or not
/// anything is being written. The capture thread writes through it as a
/// FrameSink (each write waits until the message is with the system or the
/// connection has ended) and paces itself with it as a LoopClock whose sleeps
/// end early when the connection does.
class ConsumerChannel final : public FrameSink,
                              public LoopClock,
                              public std::enable_shared_from_this<ConsumerChannel> {
 public:
  /// Takes over an accepted WebSocket. `free_slot` runs once, on the network
  /// thread, as soon as the consumer has said goodbye (its Close frame) or the
  /// connection has ended, whichever comes first: a consumer that closes and
  /// reconnects at once, as a page does when the user stops and starts again,
  /// is never refused for its own old connection.
  static std::shared_ptr<ConsumerChannel> open(FrameWebSocket ws, std::function<void()> free_slot);

  /// Starts reading. Network thread.
  void start();

  /// Ends the connection with `reason` unless it has ended already (the first
  /// reason stays). Any thread.
  void end(std::string reason);

  // FrameSink, capture thread.
  Status send_text(std::string_view text) override;
  Status send_binary(std::span<const uint8_t> bytes) override;
  std::optional<std::string> gone() const override;

  // LoopClock, capture thread.
  time_point now() override;
  void sleep_for(duration d) override;

  /// Use open(): the channel must be owned by a shared pointer.
  ConsumerChannel(FrameWebSocket ws, std::function<void()> free_slot);

 private:
  Status send(boost::asio::const_buffer data, bool text);
  void read();
  void write(boost::asio::const_buffer data, bool text);
  void write_done(bool ok);
  void release_slot();
  std::string reason_for_read_error(const boost::system::error_code& ec) const;

  // Network thread only.
  FrameWebSocket ws_;
  boost::beast::flat_buffer incoming_;
  const boost::asio::any_io_executor executor_;
  const std::function<void()> free_slot_;
  bool slot_released_ = false;

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::optional<std::string> end_reason_;  // set once
  bool writing_ = false;
  bool write_ok_ = false;
};

}  // namespace veltra::capture
