#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace veltra::capture::testing {

/// A plain TCP client on the loopback address, to see exactly the bytes the
/// frame channel sends.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  /// Reads until `done(received)` holds, the peer closes or resets, or the time
  /// runs out. Everything read so far stays in `received`.
  template <class Done>
  void read_until(Done done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done(received) && !ended) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        ended = true;
        return;
      }
      received.append(buf, static_cast<size_t>(n));
    }
  }
  /// Reads until the peer closes (or the time runs out).
  void read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    read_until([](const std::string&) { return false; }, limit);
  }

  std::string received;
  bool ended = false;  // the peer closed or reset the connection

 private:
  int fd_ = -1;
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
