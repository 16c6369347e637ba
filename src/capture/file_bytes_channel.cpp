#include "capture/file_bytes_channel.h"

#include <boost/beast/websocket.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace veltra::capture {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

}  // namespace

std::string file_bytes_answer(size_t bytes, const std::optional<std::string>& error) {
  if (!error) return fmt::format(R"({{"type":"scritto","byte":{}}})", bytes);
  nlohmann::ordered_json answer{{"type", "errore"}, {"testo", *error}};
  // A text from a file system may hold bytes that are not UTF-8.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void FileBytesChannel::start(FrameWebSocket ws, FileBytesSink sink) {
  auto channel = std::make_shared<FileBytesChannel>(std::move(ws), std::move(sink));
  channel->send(std::string(kFileBytesHello));
}

FileBytesChannel::FileBytesChannel(FrameWebSocket ws, FileBytesSink sink)
    : ws_(std::move(ws)), sink_(std::move(sink)) {
  // The page may pause between batches for as long as the operator does.
  set_open_connection_limits(ws_, kFileBytesMessageMax);
}

void FileBytesChannel::send(std::string text) {
  answer_ = std::move(text);
  ws_.text(true);
  ws_.async_write(beast::net::buffer(answer_), [self = shared_from_this()](error_code ec, size_t) {
    if (ec) return self->end();
    self->read();
  });
}

void FileBytesChannel::read() {
  ws_.async_read(incoming_, [self = shared_from_this()](error_code ec, size_t bytes) {
    if (ec) return self->end();  // closed by the page, or a message it may not send
    self->received(bytes);
  });
}

void FileBytesChannel::received(size_t bytes) {
  if (ws_.got_text()) {
    ws_.async_close(websocket::close_code::policy_error,
                    [self = shared_from_this()](error_code) { self->end(); });
    return;
  }
  const auto data = incoming_.cdata();
  const std::optional<std::string> error =
      sink_(std::span(static_cast<const uint8_t*>(data.data()), data.size()));
  incoming_.consume(incoming_.size());
  send(file_bytes_answer(bytes, error));
}

void FileBytesChannel::end() {
  error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace veltra::capture
