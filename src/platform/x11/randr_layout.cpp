/*
 * Turns RandR replies into a DesktopLayout, and an output's EDID property into a monitor name.
 * read_layout() falls back to whole_screen() when RandR is absent or older than 1.5, and reports a
 * broken connection or a failed request as error text. Both readers block until the server has
 * replied.
 */
#include "platform/x11/randr_layout.h"

#include <cstring>

#include "platform/x11/edid.h"

namespace veltra::platform::x11 {
namespace {

DesktopLayout whole_screen(const xcb_screen_t& screen) {
  DesktopLayout layout;
  layout.monitors.push_back(RandrMonitor{XCB_ATOM_NONE, 0, 0, screen.width_in_pixels,
                                         screen.height_in_pixels, true, XCB_NONE});
  return layout;
}

}  // namespace

Expected<DesktopLayout> read_layout(const Display& display) {
  return read_layout(display.get(), *display.screen);
}

Expected<DesktopLayout> read_layout(xcb_connection_t* c, const xcb_screen_t& screen) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext == nullptr || !ext->present) {
    // Extension data can also be lacking because the connection broke; that has to surface as an
    // error, not as a one-monitor desktop.
    if (xcb_connection_has_error(c) != 0)
      return Expected<DesktopLayout>::failure(x_error_text(c, nullptr));
    return whole_screen(screen);
  }
  // Both requests go out before either reply is awaited: one round trip.
  const auto version_cookie = xcb_randr_query_version(c, 1, 5);
  const auto monitors_cookie = xcb_randr_get_monitors(c, screen.root, 1);
  xcb_generic_error_t* raw_error = nullptr;
  XcbReply<xcb_randr_query_version_reply_t> version(
      xcb_randr_query_version_reply(c, version_cookie, &raw_error));
  XcbReply<xcb_generic_error_t> version_error(raw_error);
  raw_error = nullptr;
  XcbReply<xcb_randr_get_monitors_reply_t> reply(
      xcb_randr_get_monitors_reply(c, monitors_cookie, &raw_error));
  XcbReply<xcb_generic_error_t> error(raw_error);
  if (!version) return Expected<DesktopLayout>::failure(x_error_text(c, version_error.get()));
  // Judged before the monitors reply is looked at: a 1.4 server answers GetMonitors with an error,
  // and that must lead to the fallback instead of a failure.
  if (version->major_version < 1 || (version->major_version == 1 && version->minor_version < 5))
    return whole_screen(screen);
  if (!reply) return Expected<DesktopLayout>::failure(x_error_text(c, error.get()));

  DesktopLayout layout;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    const xcb_randr_monitor_info_t* m = it.data;
    RandrMonitor mon{m->name, m->x, m->y, m->width, m->height, m->primary != 0, XCB_NONE};
    if (xcb_randr_monitor_info_outputs_length(m) > 0)
      mon.first_output = xcb_randr_monitor_info_outputs(m)[0];
    // When no monitor is primary the origin stays (0,0), and desktop coordinates equal root
    // coordinates.
    if (mon.primary) {
      layout.origin_x = mon.root_x;
      layout.origin_y = mon.root_y;
    }
    layout.monitors.push_back(mon);
  }
  return layout;
}

std::optional<std::string> read_edid_name(const Display& display, xcb_randr_output_t output) {
  if (output == XCB_NONE) return std::string();
  xcb_connection_t* c = display.get();
  static constexpr char kEdid[] = "EDID";
  // The 1 means only-if-exists, so the lookup does not create the atom. sizeof counts the
  // terminating null, hence the - 1 for a length of 4.
  XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kEdid - 1, kEdid), nullptr));
  if (!atom) return std::nullopt;
  if (atom->atom == XCB_ATOM_NONE) return std::string();  // no output anywhere has an EDID
  // An EDID base block is 128 bytes; extensions follow but never hold the name.
  XcbReply<xcb_randr_get_output_property_reply_t> prop(xcb_randr_get_output_property_reply(
      c,
      xcb_randr_get_output_property(c, output, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 32, 0, 0),
      nullptr));
  if (!prop) return std::nullopt;
  // The length of 32 in the request counts 4-byte units, 128 bytes in all. A property the output
  // lacks comes back with format 0 and leaves here as an empty name.
  if (prop->format != 8) return std::string();
  const auto* data = xcb_randr_get_output_property_data(prop.get());
  const int length = xcb_randr_get_output_property_data_length(prop.get());
  return edid_monitor_name({data, static_cast<size_t>(length)});
}

}  // namespace veltra::platform::x11
