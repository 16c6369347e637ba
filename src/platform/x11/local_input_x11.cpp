// Local input on X11 through XInput 2.2 raw events on the root window. The
// host's own XTEST injection goes through the XTEST slaves of the core pointer
// and keyboard; every other slave device (a real mouse or keyboard, another
// master's devices) is the person at the machine. Raw events are selected
// for those other slaves one by one, so the host's own injection costs the X
// server no delivery to this watch at all; the selection is renewed whenever
// devices come or go (XI_HierarchyChanged). An event whose `sourceid` is one
// of the core XTEST slaves is still ignored, should one ever arrive.

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/local_input.h"
#include "platform/x11/xcb_handles.h"
#include "platform/x11/xtest_devices.h"

namespace veltra::platform {
namespace {

using x11::XcbReply;

using x11::core_xtest_devices;
using Device = x11::XiDevice;

// Selects device changes for all devices, and raw motion, button and key
// presses for every slave that is not one of `own`.
Status select_events(xcb_connection_t* c, xcb_window_t root, const std::vector<Device>& devices,
                     const std::set<uint16_t>& own) {
  // Each mask: device id and length (one 32-bit word), then the word itself.
  std::vector<uint32_t> words;
  uint16_t count = 0;
  auto add = [&](uint16_t device, uint32_t bits) {
    xcb_input_event_mask_t head{device, 1};
    uint32_t packed = 0;
    std::memcpy(&packed, &head, sizeof packed);
    words.push_back(packed);
    words.push_back(bits);
    ++count;
  };
  add(XCB_INPUT_DEVICE_ALL, XCB_INPUT_XI_EVENT_MASK_HIERARCHY);
  for (const Device& d : devices) {
    const bool slave = d.type == XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER ||
                       d.type == XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD ||
                       d.type == XCB_INPUT_DEVICE_TYPE_FLOATING_SLAVE;
    if (slave && !own.contains(d.id))
      add(d.id, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                    XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS);
  }
  XcbReply<xcb_generic_error_t> error(xcb_request_check(
      c, xcb_input_xi_select_events_checked(
             c, root, count, reinterpret_cast<const xcb_input_event_mask_t*>(words.data()))));
  if (error)
    return Status::failure("selezione degli eventi XInput rifiutata: " +
                           x11::x_error_text(c, error.get()));
  return {};
}

class X11LocalInputWatch final : public LocalInputWatch {
 public:
  // Longest delay added to noticing local input; far below a pause's length.
  static constexpr std::chrono::milliseconds kGather{20};

  X11LocalInputWatch(x11::XcbConnection c, xcb_window_t root, uint8_t opcode,
                     std::set<uint16_t> own, Note note)
      : c_(std::move(c)),
        root_(root),
        opcode_(opcode),
        own_(std::move(own)),
        note_(std::move(note)) {}

  Wait wait_local(std::chrono::milliseconds timeout) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (xcb_connection_has_error(c_.get())) return Wait::kBroken;
      if (drain()) return Wait::kLocal;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Wait::kTimeout;
      pollfd fd{xcb_get_file_descriptor(c_.get()), POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000))) > 0) {
        // Let a burst gather before reading it: a moving mouse wakes this
        // thread at most once per kGather instead of once per event.
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(kGather, left));
      }
    }
  }

 private:
  // Consumes every event already read or readable; true when one was local.
  // Devices that came or went get their selection here.
  bool drain() {
    bool local = false;
    bool devices_changed = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c_.get())) {
      XcbReply<xcb_generic_event_t> event(raw);
      if ((event->response_type & 0x7F) != XCB_GE_GENERIC) continue;
      const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(raw);
      if (ge->extension != opcode_) continue;
      switch (ge->event_type) {
        case XCB_INPUT_RAW_MOTION:
        case XCB_INPUT_RAW_BUTTON_PRESS:
        case XCB_INPUT_RAW_KEY_PRESS: {
          const auto* e = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(raw);
          if (!own_.contains(e->sourceid)) local = true;
          break;
        }
        case XCB_INPUT_HIERARCHY:
          devices_changed = true;
          break;
        default:
          break;
      }
    }
    if (devices_changed) {
      const auto devices = x11::query_xi_devices(c_.get());
      own_ = core_xtest_devices(devices);
      (void)select_events(c_.get(), root_, devices, own_);
    }
    if (local && note_) note_(std::chrono::steady_clock::now());
    return local;
  }

  x11::XcbConnection c_;
  xcb_window_t root_;
  uint8_t opcode_;
  std::set<uint16_t> own_;
  Note note_;
};

}  // namespace

Expected<std::unique_ptr<LocalInputWatch>> LocalInputWatch::Create(Note note) {
  using R = Expected<std::unique_ptr<LocalInputWatch>>;
  auto display = x11::connect_display();
  if (!display) return R::failure(display.error());
  xcb_connection_t* c = display->get();
  const Expected<uint8_t> opcode = x11::xinput22_opcode(c);
  if (!opcode) return R::failure(opcode.error());

  const auto devices = x11::query_xi_devices(c);
  std::set<uint16_t> own = core_xtest_devices(devices);
  if (own.empty()) return R::failure("dispositivi XTEST del server X non trovati");
  const xcb_window_t root = display->root();
  if (Status s = select_events(c, root, devices, own); !s) return R::failure(s.error());
  return std::unique_ptr<LocalInputWatch>(std::make_unique<X11LocalInputWatch>(
      std::move(display->connection), root, *opcode, std::move(own), std::move(note)));
}

}  // namespace veltra::platform
