#include "capture/frame_consumer.h"

#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/format.h>

namespace veltra::capture {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

}  // namespace

std::shared_ptr<ConsumerChannel> ConsumerChannel::open(FrameWebSocket ws,
                                                       std::function<void()> free_slot) {
  return std::make_shared<ConsumerChannel>(std::move(ws), std::move(free_slot));
}

ConsumerChannel::ConsumerChannel(FrameWebSocket ws, std::function<void()> free_slot)
    : ws_(std::move(ws)), executor_(ws_.get_executor()), free_slot_(std::move(free_slot)) {}

void set_open_connection_limits(FrameWebSocket& ws, size_t message_max) {
  beast::get_lowest_layer(ws).expires_never();
  websocket::stream_base::timeout limits{};
  limits.handshake_timeout = kCloseTimeout;
  limits.idle_timeout = websocket::stream_base::none();
  limits.keep_alive_pings = false;
  ws.set_option(limits);
  ws.read_message_max(message_max);
  ws.auto_fragment(false);
}

void ConsumerChannel::start() {
  // Nothing is expected from the consumer, so there is no idle limit.
  set_open_connection_limits(ws_, kConsumerMessageMax);
  // The library answers the Close and ends the read once the closing handshake
  // is over; the slot need not wait for that.
  ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::close) release_slot();
  });
  read();
}

void ConsumerChannel::read() {
  ws_.async_read(incoming_, [self = shared_from_this()](error_code ec, size_t) {
    if (ec) {
      self->end(self->reason_for_read_error(ec));
      return;
    }
    self->incoming_.clear();  // the consumer has nothing to tell the host
    self->read();
  });
}

std::string ConsumerChannel::reason_for_read_error(const error_code& ec) const {
  // A Close from the consumer has been answered by the time the read ends.
  if (ec == websocket::error::closed) {
    const auto code = ws_.reason().code;  // a browser's plain close() gives none
    if (code == websocket::close_code::none) return "chiusa dal consumatore";
    return fmt::format("chiusa dal consumatore (codice {})", code);
  }
  if (ec == net::error::eof) return "connessione chiusa dal consumatore";
  return fmt::format("lettura fallita: {}", ec.message());
}

void ConsumerChannel::end(std::string reason) {
  {
    std::lock_guard lock(mu_);
    if (end_reason_) return;
    end_reason_ = std::move(reason);
  }
  changed_.notify_all();
  net::post(executor_, [self = shared_from_this()] {
    // Cancels a pending read or write; the WebSocket may have closed it already.
    beast::get_lowest_layer(self->ws_).close();
    self->release_slot();
  });
}

void ConsumerChannel::release_slot() {
  if (slot_released_) return;
  slot_released_ = true;
  free_slot_();
}

std::optional<std::string> ConsumerChannel::gone() const {
  std::lock_guard lock(mu_);
  return end_reason_;
}

Status ConsumerChannel::send_text(std::string_view text) {
  return send(net::buffer(text.data(), text.size()), true);
}

Status ConsumerChannel::send_binary(std::span<const uint8_t> bytes) {
  return send(net::buffer(bytes.data(), bytes.size()), false);
}

Status ConsumerChannel::send(net::const_buffer data, bool text) {
  std::unique_lock lock(mu_);
  if (end_reason_) return Status::failure(*end_reason_);
  writing_ = true;
  lock.unlock();
  // The bytes stay where they are, untouched, until the write is over.
  net::post(executor_, [self = shared_from_this(), data, text] { self->write(data, text); });
  lock.lock();
  changed_.wait(lock, [&] { return !writing_; });
  if (!write_ok_) return Status::failure(end_reason_.value_or("scrittura fallita"));
  return {};
}

void ConsumerChannel::write(net::const_buffer data, bool text) {
  if (gone()) {
    write_done(false);
    return;
  }
  ws_.text(text);
  ws_.async_write(data, [self = shared_from_this()](error_code ec, size_t) {
    if (ec) self->end(fmt::format("scrittura fallita: {}", ec.message()));
    self->write_done(!ec);
  });
}

void ConsumerChannel::write_done(bool ok) {
  {
    std::lock_guard lock(mu_);
    writing_ = false;
    write_ok_ = ok;
  }
  changed_.notify_all();
}

LoopClock::time_point ConsumerChannel::now() {
  return std::chrono::steady_clock::now();
}

void ConsumerChannel::sleep_for(duration d) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, d, [&] { return end_reason_.has_value(); });
}

}  // namespace veltra::capture
