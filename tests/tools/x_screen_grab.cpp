// Test tool: writes what the X server shows in a rectangle of the root window
// (everything on screen there, whichever client drew it) to standard output as
// a binary PPM picture. Arguments: x y width height. Needs a 24-bit TrueColor
// screen with 32 bits per pixel, as Xvfb and the dummy driver give.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) return 64;
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
  if (w <= 0 || h <= 0) return 64;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_get_image_reply_t* r =
      xcb_get_image_reply(c,
                          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                        static_cast<int16_t>(x), static_cast<int16_t>(y),
                                        static_cast<uint16_t>(w), static_cast<uint16_t>(h), ~0u),
                          nullptr);
  if (r == nullptr) return 1;
  const uint8_t* data = xcb_get_image_data(r);
  if (xcb_get_image_data_length(r) < w * h * 4) return 1;
  std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int i = 0; i < w * h; ++i) {
    // Little-endian 32-bit pixels: blue, green, red, unused.
    out.push_back(static_cast<char>(data[i * 4 + 2]));
    out.push_back(static_cast<char>(data[i * 4 + 1]));
    out.push_back(static_cast<char>(data[i * 4 + 0]));
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::free(r);
  xcb_disconnect(c);
  return 0;
}
