/*
 * Checks how a monitor's name is read from hand-built 128-byte EDID blocks, both well-formed and
 * broken.
 */
#include "platform/x11/edid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace veltra::platform::x11 {
namespace {

// `descriptor` runs from 0 to 3 and `text` holds at most 13 bytes: slot 3 starts at 54 + 54 = 108,
// its text at 113. The checksum byte stays 0.
std::array<uint8_t, 128> edid_with(int descriptor, uint8_t type, const char* text) {
  std::array<uint8_t, 128> e{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  uint8_t* d = e.data() + 54 + 18 * descriptor;
  d[3] = type;
  std::memcpy(d + 5, text, std::strlen(text));
  return e;
}

TEST(CaptureEdid, ReadsTheMonitorNameDescriptor) {
  EXPECT_EQ(edid_monitor_name(edid_with(3, 0xFC, "DELL U2720Q\n ")), "DELL U2720Q");
  EXPECT_EQ(edid_monitor_name(edid_with(0, 0xFC, "  LG HDR 4K  ")), "LG HDR 4K");
  EXPECT_EQ(edid_monitor_name(edid_with(1, 0xFC, "ABCDEFGHIJKLM")), "ABCDEFGHIJKLM");  // 13, no LF
  EXPECT_EQ(edid_monitor_name(edid_with(1, 0xFC, "Bad\x01\x80Name\n")), "BadName");
}

// The cut block still holds its whole name, in bytes 59 to 63, so the empty result comes from the
// length alone.
TEST(CaptureEdid, NoNameGivesAnEmptyText) {
  EXPECT_EQ(edid_monitor_name(edid_with(2, 0xFF, "SERIAL123\n")), "");  // a serial, not a name
  EXPECT_EQ(edid_monitor_name(edid_with(2, 0xFC, "\n")), "");
  auto no_header = edid_with(0, 0xFC, "NAME\n");
  no_header[1] = 0;
  EXPECT_EQ(edid_monitor_name(no_header), "");
  const auto full = edid_with(0, 0xFC, "NAME\n");
  EXPECT_EQ(edid_monitor_name(std::span<const uint8_t>(full.data(), 100)), "");  // cut short
  EXPECT_EQ(edid_monitor_name({}), "");
}

}  // namespace
}  // namespace veltra::platform::x11
