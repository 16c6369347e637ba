// Test tool: asks the viewable top-level window whose title contains the given
// text to close, the way a window manager does (WM_DELETE_WINDOW). Exits 0 when a
// window was asked, 1 when none matched, 2 on X errors.
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string title(xcb_connection_t* c, xcb_window_t w, xcb_atom_t utf8, xcb_atom_t net_wm_name) {
  for (auto [prop, type] : {std::pair{net_wm_name, utf8},
                            std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_ANY)}}) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 1024), nullptr));
    if (r && xcb_get_property_value_length(r.get()) > 0)
      return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                         xcb_get_property_value_length(r.get()));
  }
  return {};
}

// Depth-first search for a window whose title contains `needle`.
// A hidden window with the same title (the browser keeps its screen-sharing
// bar, unmapped, once sharing stops) is not the one to close.
bool viewable(xcb_connection_t* c, xcb_window_t w) {
  Reply<xcb_get_window_attributes_reply_t> a(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t find(xcb_connection_t* c, xcb_window_t w, const std::string& needle, xcb_atom_t utf8,
                  xcb_atom_t net_wm_name, int depth) {
  if (title(c, w, utf8, net_wm_name).find(needle) != std::string::npos && viewable(c, w)) return w;
  if (depth > 3) return XCB_WINDOW_NONE;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
    if (xcb_window_t f = find(c, kids[i], needle, utf8, net_wm_name, depth + 1)) return f;
  return XCB_WINDOW_NONE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: x_close_window <title text>\n";
    return 2;
  }
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING"), net_wm_name = atom(c, "_NET_WM_NAME");
  const xcb_window_t w = find(c, screen->root, argv[1], utf8, net_wm_name, 0);
  if (w == XCB_WINDOW_NONE) {
    xcb_disconnect(c);
    return 1;
  }
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = atom(c, "WM_PROTOCOLS");
  ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  xcb_disconnect(c);
  return 0;
}
