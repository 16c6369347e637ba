#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "common/expected.h"

namespace veltra::platform::x11 {

struct XcbDisconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

/// Replies and errors from xcb are malloc'd and released with free().
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

/// One connection to the display named by DISPLAY, with its first screen.
struct Display {
  XcbConnection connection;
  xcb_screen_t* screen = nullptr;  // owned by the connection's setup data

  xcb_connection_t* get() const { return connection.get(); }
  xcb_window_t root() const { return screen->root; }
};

/// xcb_connect for every X connection of the host. Connection set-up reads the
/// authority file through libXau, which keeps its state in static buffers: two
/// threads opening connections at the same moment would race there, so set-up
/// runs one at a time. Never fails to return a connection object; check it with
/// xcb_connection_has_error.
xcb_connection_t* open_connection(const char* display_name, int* screen_number);

/// Connects to the display in DISPLAY. Error text when the display cannot be reached.
Expected<Display> connect_display();

/// The text for a failed request: "errore X {code}" or the connection's state.
std::string x_error_text(xcb_connection_t* c, const xcb_generic_error_t* error);

}  // namespace veltra::platform::x11
