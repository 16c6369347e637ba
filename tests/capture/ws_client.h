#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace veltra::capture::testing {

/// A WebSocket client as a browser page is one: it opens the channel with an
/// Origin header, reads messages, and closes with a Close frame, waiting for
/// the server's answer. Every operation gives up when its time runs out.
class WsClient {
 public:
  struct Message {
    bool text = false;
    std::string payload;
  };

  /// Connects to 127.0.0.1:port and completes the opening handshake.
  bool open(uint16_t port, const std::string& origin, const std::string& target,
            std::chrono::milliseconds limit) {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    ws_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    const boost::asio::ip::tcp::endpoint to(boost::asio::ip::address_v4::loopback(), port);
    return run(
        [&](auto done) {
          boost::beast::get_lowest_layer(ws_).async_connect(
              to, [this, done, target](error_code ec) mutable {
                if (ec) return done(ec);
                ws_.async_handshake("127.0.0.1", target, done);
              });
        },
        limit);
  }

  /// The next message, or nothing when the connection ended or the time ran out.
  std::optional<Message> read(std::chrono::milliseconds limit) {
    boost::beast::flat_buffer buffer;
    if (!run(
            [&](auto done) { ws_.async_read(buffer, [done](error_code ec, size_t) { done(ec); }); },
            limit))
      return std::nullopt;
    return Message{ws_.got_text(), boost::beast::buffers_to_string(buffer.data())};
  }

  /// Sends one message, text or binary.
  bool write(const std::string& payload, bool text, std::chrono::milliseconds limit) {
    ws_.text(text);
    return run(
        [&](auto done) {
          ws_.async_write(boost::asio::buffer(payload),
                          [done](error_code ec, size_t) { done(ec); });
        },
        limit);
  }

  /// Sends a Close and waits for the server's Close and the end of the connection.
  bool close(std::chrono::milliseconds limit) {
    return run(
        [&](auto done) { ws_.async_close(boost::beast::websocket::close_code::normal, done); },
        limit);
  }

  /// The Close the server sent, once `close` succeeded.
  boost::beast::websocket::close_reason reason() const { return ws_.reason(); }
  /// The error of the last operation that failed.
  boost::system::error_code error() const { return error_; }

 private:
  using error_code = boost::system::error_code;

  // Starts an operation and runs it to its end, or abandons the connection
  // when the time runs out.
  template <class Start>
  bool run(Start start, std::chrono::milliseconds limit) {
    bool finished = false;
    error_ = {};
    start([this, &finished](error_code ec) {
      finished = true;
      error_ = ec;
    });
    io_.restart();
    io_.run_for(limit);
    if (!finished) {
      boost::beast::get_lowest_layer(ws_).close();
      io_.restart();
      io_.run();  // lets the abandoned operation complete
      error_ = boost::asio::error::timed_out;
      return false;
    }
    return !error_;
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{io_};
  error_code error_;
};

}  // namespace veltra::capture::testing
