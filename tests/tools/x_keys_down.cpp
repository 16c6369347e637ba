// Test tool: prints the keycodes the X server holds down at this moment (the
// core keyboard, which includes keys pressed through XTEST), in decimal, one
// line separated by blanks; an empty line when none is down.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_query_keymap_reply_t* r = xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr);
  if (r == nullptr) return 1;
  const char* sep = "";
  for (int code = 0; code < 256; ++code)
    if (r->keys[code / 8] & (1u << (code % 8))) {
      std::printf("%s%d", sep, code);
      sep = " ";
    }
  std::printf("\n");
  std::free(r);
  xcb_disconnect(c);
  return 0;
}
