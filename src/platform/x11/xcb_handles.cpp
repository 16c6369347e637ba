/*
 * Opens X connections and words X failures. connect_display() connects through open_connection()
 * to share its mutex, and tests the result for an error before touching the setup data, since a
 * failed attempt also yields an object.
 */
#include "platform/x11/xcb_handles.h"

#include <fmt/format.h>

#include <mutex>

namespace veltra::platform::x11 {

xcb_connection_t* open_connection(const char* display_name, int* screen_number) {
  static std::mutex setup;
  std::lock_guard lock(setup);
  return xcb_connect(display_name, screen_number);
}

Expected<Display> connect_display() {
  int screen_number = 0;
  XcbConnection c(open_connection(nullptr, &screen_number));
  if (const int e = xcb_connection_has_error(c.get()); e != 0)
    return Expected<Display>::failure(fmt::format("display X non raggiungibile (codice {})", e));
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // Steps to the screen that DISPLAY selects: for ":0.1" screen_number is 1 and one step is taken.
  // A number past the last screen ends with rem at 0.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return Expected<Display>::failure("display X senza schermi");
  xcb_screen_t* screen = it.data;
  return Display{std::move(c), screen};
}

std::string x_error_text(xcb_connection_t* c, const xcb_generic_error_t* error) {
  if (error != nullptr) return fmt::format("errore X {}", error->error_code);
  if (const int e = xcb_connection_has_error(c); e != 0)
    return fmt::format("connessione al display X interrotta (codice {})", e);
  return "risposta X mancante";
}

}  // namespace veltra::platform::x11
