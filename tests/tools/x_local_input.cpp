// Test tool: input "from the person at the machine", as a second independent
// source beside the host's own XTEST injection. It makes a master pointer and
// keyboard of its own (as `xinput create-master` does), makes that master its
// client pointer, and sends XTEST events: the X server routes them through the
// new master's own XTEST slaves, which are not the core ones the host
// injects through. Like a device just plugged in, the new master is left alone
// for a moment before its first event, so that clients watching the device list
// have seen it. The master is removed again before the tool exits.
//
//   x_local_input ACTION...
//     move X Y      pointer to root position X,Y
//     click B       press and release button B (4/5: a wheel notch)
//     key CODE      press and release keycode CODE
//     sleep MS      wait
// Exit status 0 when every action was sent, 1 when the server refused one, 2
// without a display or XInput 2.2.
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

xcb_connection_t* c = nullptr;

bool ok(xcb_void_cookie_t cookie) {
  xcb_generic_error_t* e = xcb_request_check(c, cookie);
  if (e) std::fprintf(stderr, "x_local_input: errore X %d\n", e->error_code);
  std::free(e);
  return e == nullptr;
}

// The id of the master pointer called `name`, or 0.
uint16_t master_pointer(const std::string& name) {
  auto* reply = xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, 0), nullptr);
  if (!reply) return 0;
  uint16_t id = 0;
  for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem;
       xcb_input_xi_device_info_next(&it)) {
    const std::string n(xcb_input_xi_device_info_name(it.data),
                        static_cast<size_t>(xcb_input_xi_device_info_name_length(it.data)));
    if (it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_POINTER && n == name) id = it.data->deviceid;
  }
  std::free(reply);
  return id;
}

bool add_master(const std::string& name) {
  // AddMaster: the fixed part, then the name padded to 4 bytes.
  std::vector<uint8_t> change(sizeof(xcb_input_add_master_t) + ((name.size() + 3) & ~size_t{3}));
  auto* head = reinterpret_cast<xcb_input_add_master_t*>(change.data());
  head->type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_ADD_MASTER;
  head->len = static_cast<uint16_t>(change.size() / 4);
  head->name_len = static_cast<uint16_t>(name.size());
  head->send_core = 1;
  head->enable = 1;
  std::memcpy(change.data() + sizeof(xcb_input_add_master_t), name.data(), name.size());
  return ok(xcb_input_xi_change_hierarchy_checked(
      c, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(change.data())));
}

void remove_master(uint16_t id) {
  xcb_input_remove_master_t change{};
  change.type = XCB_INPUT_HIERARCHY_CHANGE_TYPE_REMOVE_MASTER;
  change.len = sizeof(change) / 4;
  change.deviceid = id;
  change.return_mode = XCB_INPUT_CHANGE_MODE_FLOAT;
  (void)ok(xcb_input_xi_change_hierarchy_checked(
      c, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(&change)));
}

bool fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0, xcb_window_t root = 0) {
  return ok(xcb_test_fake_input_checked(c, type, detail, XCB_CURRENT_TIME, root, x, y, 0));
}

}  // namespace

int main(int argc, char** argv) {
  c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr);
  const bool xi22 = version && (version->major_version > 2 ||
                                (version->major_version == 2 && version->minor_version >= 2));
  std::free(version);
  if (!xi22) return 2;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

  const std::string name = "veltra-locale-" + std::to_string(getpid());
  if (!add_master(name)) return 1;
  const uint16_t master = master_pointer(name + " pointer");
  if (master == 0 || !ok(xcb_input_xi_set_client_pointer_checked(c, XCB_NONE, master))) {
    if (master != 0) remove_master(master);
    return 1;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool sent = true;
  for (int i = 1; i < argc && sent; ++i) {
    const std::string action = argv[i];
    auto number = [&]() { return i + 1 < argc ? std::atoi(argv[++i]) : 0; };
    if (action == "move") {
      const int x = number();
      const int y = number();
      sent = fake(XCB_MOTION_NOTIFY, 0, static_cast<int16_t>(x), static_cast<int16_t>(y), root);
    } else if (action == "click") {
      const auto b = static_cast<uint8_t>(number());
      sent = fake(XCB_BUTTON_PRESS, b) && fake(XCB_BUTTON_RELEASE, b);
    } else if (action == "key") {
      const auto k = static_cast<uint8_t>(number());
      sent = fake(XCB_KEY_PRESS, k) && fake(XCB_KEY_RELEASE, k);
    } else if (action == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number()));
    } else {
      std::fprintf(stderr, "x_local_input: azione sconosciuta %s\n", action.c_str());
      sent = false;
    }
  }
  remove_master(master);
  xcb_disconnect(c);
  return sent ? 0 : 1;
}
