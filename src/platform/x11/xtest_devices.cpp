/*
 * Checks that the server offers XInput 2.2, lists its input devices and picks out the XTEST ones
 * under the core masters. core_xtest_devices() needs no connection: it works on a list such as
 * query_xi_devices() returns, and an empty list gives an empty set.
 */
#include "platform/x11/xtest_devices.h"

#include <xcb/xinput.h>

#include <algorithm>
#include <string_view>

#include "platform/x11/xcb_handles.h"

namespace veltra::platform::x11 {
namespace {

// The size test comes first because the subtraction would wrap around when s is shorter than tail.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

Expected<uint8_t> xinput22_opcode(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c, &xcb_input_id);
  if (!xi || !xi->present) return Expected<uint8_t>::failure("il server X non offre XInput");
  XcbReply<xcb_input_xi_query_version_reply_t> version(
      xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr));
  if (!version || version->major_version < 2 ||
      (version->major_version == 2 && version->minor_version < 2))
    return Expected<uint8_t>::failure("il server X non offre XInput 2.2");
  return xi->major_opcode;
}

std::vector<XiDevice> query_xi_devices(xcb_connection_t* c) {
  std::vector<XiDevice> devices;
  XcbReply<xcb_input_xi_query_device_reply_t> reply(xcb_input_xi_query_device_reply(
      c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr));
  if (!reply) return devices;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply.get()); it.rem;
       xcb_input_xi_device_info_next(&it)) {
    const xcb_input_xi_device_info_t* info = it.data;
    // The name in the reply has a length but no terminator, so both are passed; copying it into a
    // std::string lets the list outlive the reply.
    devices.push_back(
        {info->deviceid, info->type, info->attachment,
         std::string(xcb_input_xi_device_info_name(info),
                     static_cast<size_t>(xcb_input_xi_device_info_name_length(info)))});
  }
  return devices;
}

std::set<uint16_t> core_xtest_devices(const std::vector<XiDevice>& devices) {
  // A slave's attachment is the id of its master, so id and name together tell whether that master
  // is the core one.
  auto master_named = [&](uint16_t id, std::string_view name) {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const XiDevice& d) { return d.id == id && d.name == name; });
  };
  std::set<uint16_t> ids;
  for (const XiDevice& d : devices) {
    // Name and master both have to match: "Virtual core XTEST pointer" under "Virtual core
    // pointer" is taken, the XTEST pointer of a second master is not.
    if (d.type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER && ends_with(d.name, "XTEST pointer") &&
        master_named(d.attachment, "Virtual core pointer"))
      ids.insert(d.id);
    if (d.type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD && ends_with(d.name, "XTEST keyboard") &&
        master_named(d.attachment, "Virtual core keyboard"))
      ids.insert(d.id);
  }
  return ids;
}

}  // namespace veltra::platform::x11
