#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser_process.h"

namespace veltra::shell {

/// Splits the browser's byte stream into messages, each a JSON text ended by
/// a NUL byte. Pure; fed with whatever each read returned.
class MessageFramer {
 public:
  /// Appends bytes and moves every complete message into `out`.
  void feed(std::string_view bytes, std::vector<std::string>& out);
  size_t pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

/// The private DevTools connection: the host writes commands to one pipe and
/// reads replies and events from another. UI thread only, except send(),
/// which any thread may call (each message is written whole). Destroying it
/// closes the pipe.
class DevToolsPipe {
 public:
  explicit DevToolsPipe(std::unique_ptr<platform::BrowserPipe> pipe) : pipe_(std::move(pipe)) {}

  /// Sends one message; false once the browser has gone.
  bool send(std::string_view json_text);
  /// Blocks until at least one message arrived or the browser closed its end.
  /// Returns false at end of stream.
  bool receive(std::vector<std::string>& out);

 private:
  std::unique_ptr<platform::BrowserPipe> pipe_;
  std::mutex send_mu_;
  MessageFramer framer_;
};

}  // namespace veltra::shell
