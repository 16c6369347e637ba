#pragma once

#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace veltra::capture::testing {

/// A plain TCP client on the loopback address, to see exactly the bytes the
/// frame channel sends.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : socket_(io_) {
    boost::system::error_code ec;
    socket_.connect({boost::asio::ip::address_v4::loopback(), port}, ec);
    connected_ = !ec;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) {
    boost::system::error_code ignored;  // a peer that has gone is seen by the next read
    boost::asio::write(socket_, boost::asio::buffer(bytes), ignored);
  }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

  /// Reads until `done(received)` holds, the peer closes or resets, or the time
  /// runs out. Everything read so far stays in `received`.
  template <class Done>
  void read_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[65536];
    while (!done(received) && !ended) {
      if (std::chrono::steady_clock::now() >= end) return;
      bool read_done = false;
      socket_.async_read_some(boost::asio::buffer(buf),
                              [&](const boost::system::error_code& ec, size_t n) {
                                if (ec == boost::asio::error::operation_aborted) return;
                                read_done = true;
                                if (ec)
                                  ended = true;
                                else
                                  received.append(buf, n);
                              });
      io_.restart();
      io_.run_until(end);
      if (!read_done) {  // out of time: the pending read is abandoned
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        io_.restart();
        io_.run();
        return;
      }
    }
  }
  /// Reads until the peer closes (or the time runs out).
  void read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    read_until([](const std::string&) { return false; }, limit);
  }

  std::string received;
  bool ended = false;  // the peer closed or reset the connection

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  bool connected_ = false;
};

/// One server-to-client WebSocket frame.
struct WsFrame {
  bool fin = false;
  bool masked = false;
  int opcode = 0;
  std::string payload;
};

/// Takes the first complete frame from the front of `bytes`; nothing when the
/// frame is not complete yet.
inline std::optional<WsFrame> take_frame(std::string& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  const auto b = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  WsFrame f;
  f.fin = (b(0) & 0x80) != 0;
  f.opcode = b(0) & 0x0F;
  f.masked = (b(1) & 0x80) != 0;
  uint64_t len = b(1) & 0x7F;
  size_t at = 2;
  if (len == 126) {
    if (bytes.size() < 4) return std::nullopt;
    len = (uint64_t{b(2)} << 8) | b(3);
    at = 4;
  } else if (len == 127) {
    if (bytes.size() < 10) return std::nullopt;
    len = 0;
    for (size_t i = 2; i < 10; ++i) len = (len << 8) | b(i);
    at = 10;
  }
  if (f.masked) at += 4;
  if (bytes.size() < at + len) return std::nullopt;
  f.payload = bytes.substr(at, len);
  bytes.erase(0, at + len);
  return f;
}

}  // namespace veltra::capture::testing
