#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/expected.h"
#include "platform/x11/clipboard_x11_link.h"

namespace veltra::platform::x11 {

/// Asks the owner of the CLIPBOARD selection for its text, as UTF8_STRING or
/// else as STRING, taking large texts piece by piece (INCR). Used on one
/// thread only.
class SelectionReader {
 public:
  SelectionReader(SelectionLink link, std::chrono::milliseconds timeout)
      : link_(std::move(link)), timeout_(timeout) {}

  /// The text (UTF-8); empty when nobody owns the selection or the owner has
  /// no text. Fails when the owner does not answer in time or the connection
  /// breaks.
  Expected<std::string> read();
  bool broken() const { return link_.broken(); }

 private:
  struct Converted {
    xcb_atom_t type = XCB_ATOM_NONE;  // as the owner labelled the data
    std::string bytes;
  };
  /// Nothing when the owner refuses the target.
  Expected<std::optional<Converted>> convert(xcb_atom_t target);
  Expected<Converted> read_incremental();
  void drop_stale_events();

  SelectionLink link_;
  std::chrono::milliseconds timeout_;
};

}  // namespace veltra::platform::x11
