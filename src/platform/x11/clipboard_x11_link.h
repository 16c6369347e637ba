#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace veltra::platform::x11 {

// What the clipboard's reader and owner share: one display connection with an
// unmapped window of its own, and the atoms of the selection protocol.

struct FreeXcb {
  void operator()(void* p) const { std::free(p); }
};
/// A reply, error or event from xcb (allocated with malloc).
template <class T>
using XcbPtr = std::unique_ptr<T, FreeXcb>;

struct DisconnectXcb {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

struct SelectionAtoms {
  xcb_atom_t clipboard = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  xcb_atom_t text = XCB_ATOM_NONE;
  xcb_atom_t text_plain_utf8 = XCB_ATOM_NONE;  // "text/plain;charset=utf-8"
  xcb_atom_t targets = XCB_ATOM_NONE;
  xcb_atom_t timestamp = XCB_ATOM_NONE;
  xcb_atom_t incr = XCB_ATOM_NONE;
  xcb_atom_t transfer = XCB_ATOM_NONE;  // our property that receives a converted selection
  xcb_atom_t clock = XCB_ATOM_NONE;     // our property touched to learn the server time
};

/// A display connection with an unmapped input-only window that reports
/// property changes. The window goes with the connection.
struct SelectionLink {
  std::unique_ptr<xcb_connection_t, DisconnectXcb> connection;
  xcb_window_t window = XCB_WINDOW_NONE;
  SelectionAtoms atoms;

  xcb_connection_t* get() const { return connection.get(); }
  bool broken() const { return xcb_connection_has_error(connection.get()) != 0; }
};

/// Connects to the display in DISPLAY. The error is a text for the commands.
Expected<SelectionLink> open_selection_link();

/// The next event, waiting until `deadline`; null on timeout or when the
/// connection has failed.
XcbPtr<xcb_generic_event_t> next_event(xcb_connection_t* c,
                                       std::chrono::steady_clock::time_point deadline);

/// Event code without the "sent by SendEvent" bit.
inline uint8_t event_type(const xcb_generic_event_t* e) {
  return e->response_type & 0x7F;
}

/// ISO 8859-1 (the STRING type) to UTF-8 and back; characters beyond
/// ISO 8859-1 become "?".
std::string latin1_to_utf8(std::string_view latin1);
std::string utf8_to_latin1(std::string_view utf8);

}  // namespace veltra::platform::x11
