#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/expected.h"

namespace veltra::platform::x11 {

/// One XInput 2 device as XIQueryDevice reports it.
struct XiDevice {
  uint16_t id, type, attachment;
  std::string name;
};

/// The XInput extension's opcode where the server offers XInput 2.2 (raw
/// events with the device they came from), or why it does not.
Expected<uint8_t> xinput22_opcode(xcb_connection_t* c);

/// Every XInput 2 device; empty when the query fails. Any thread, with a
/// connection of its own.
std::vector<XiDevice> query_xi_devices(xcb_connection_t* c);

/// Ids of the XTEST slaves attached to the core pointer and keyboard: where
/// the host's own injection comes from. Input of every other slave is the
/// person at the machine's.
std::set<uint16_t> core_xtest_devices(const std::vector<XiDevice>& devices);

}  // namespace veltra::platform::x11
