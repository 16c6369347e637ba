#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/frame_consumer.h"

namespace veltra::capture {

/// Appends one batch of the received file's bytes: nothing when they are
/// written, else the Italian error text the page gets back.
using FileBytesSink = std::function<std::optional<std::string>(std::span<const uint8_t>)>;
/// Makes the sink of a new file-bytes connection, at the moment its handshake
/// completes: it belongs to the reception open then and to no later one, so
/// bytes still on their way from an abandoned reception never reach the next.
using FileBytesTarget = std::function<FileBytesSink()>;

/// Largest batch the page may send in one message; a bigger one ends the
/// connection.
inline constexpr size_t kFileBytesMessageMax = size_t{1} << 20;

/// The hello the host sends first on a file-bytes connection: the page sends
/// nothing before it, and a host that answers anything else has no such path.
inline constexpr std::string_view kFileBytesHello = R"({"type":"file"})";

/// The answer to one batch: {"type":"scritto","byte":N}, or
/// {"type":"errore","testo":"..."} with the sink's text.
std::string file_bytes_answer(size_t bytes, const std::optional<std::string>& error);

/// A connection that carries the bytes of a file being received from the page
/// to the host, beside the command channel (which would carry them as Base64
/// inside JSON, twice over). After the hello, each binary message is one batch,
/// handed to the sink in arrival order and answered with one text message
/// before the next is read. A text message from the page ends the connection.
/// All of it runs on the frame server's network thread; the connection keeps
/// itself alive until it ends.
class FileBytesChannel : public std::enable_shared_from_this<FileBytesChannel> {
 public:
  static void start(FrameWebSocket ws, FileBytesSink sink);

  /// Use start(): the channel must be owned by a shared pointer.
  FileBytesChannel(FrameWebSocket ws, FileBytesSink sink);

 private:
  void send(std::string text);
  void read();
  void received(size_t bytes);
  void end();

  FrameWebSocket ws_;
  FileBytesSink sink_;
  boost::beast::flat_buffer incoming_;
  std::string answer_;  // the message being written
};

}  // namespace veltra::capture
