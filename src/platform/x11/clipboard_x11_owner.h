#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/expected.h"
#include "platform/x11/clipboard_x11_link.h"

namespace veltra::platform::x11 {

/// Owns the CLIPBOARD selection for a text and serves it to other programs
/// from a thread of its own, with its own connection, until another program
/// takes the selection over. Large texts go out piece by piece (INCR).
///
/// publish() is called from one thread (the UI thread); the destructor stops
/// and joins the serving thread, which gives the selection up.
class SelectionOwner {
 public:
  /// Starts the serving thread on a new connection.
  static Expected<std::unique_ptr<SelectionOwner>> start(std::chrono::milliseconds timeout,
                                                         size_t incr_chunk);
  ~SelectionOwner();
  SelectionOwner(const SelectionOwner&) = delete;
  SelectionOwner& operator=(const SelectionOwner&) = delete;

  /// Takes the selection for `text`; returns once the display has confirmed it.
  Status publish(std::string text);
  /// False once the connection has failed; then a new owner is needed.
  bool alive() const;

 private:
  struct Transfer;
  struct Request {
    uint64_t id = 0;
    std::shared_ptr<const std::string> text;
  };

  SelectionOwner(SelectionLink link, int wake_read, int wake_write,
                 std::chrono::milliseconds timeout, size_t incr_chunk);
  void run();
  void wake();
  void begin_publish(Request request);
  void finish_publish(xcb_timestamp_t time);
  void report(uint64_t id, Status status);
  void answer_request(const xcb_selection_request_event_t& e);
  bool put_target(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t target);
  void put_text(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                std::shared_ptr<const std::string> bytes);
  void continue_transfer(xcb_window_t window, xcb_atom_t property);
  void expire_transfers();
  void end_transfer(size_t index);

  SelectionLink link_;
  const int wake_read_;
  const int wake_write_;
  const std::chrono::milliseconds timeout_;
  const size_t incr_chunk_;

  // Shared between publish() and the serving thread.
  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::optional<Request> queued_;
  uint64_t next_id_ = 1;
  uint64_t done_id_ = 0;
  Status done_status_;
  bool stop_ = false;
  bool alive_ = true;

  // Serving thread only.
  std::optional<Request> publishing_;
  std::shared_ptr<const std::string> text_;  // null while we do not own the selection
  xcb_timestamp_t owned_since_ = 0;
  std::vector<Transfer> transfers_;

  std::thread thread_;
};

}  // namespace veltra::platform::x11
