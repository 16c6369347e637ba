#include "platform/x11/edid.h"

#include <algorithm>
#include <array>

namespace veltra::platform::x11 {

std::string edid_monitor_name(std::span<const uint8_t> edid) {
  static constexpr std::array<uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF,
                                                     0xFF, 0xFF, 0xFF, 0x00};
  if (edid.size() < 128 || !std::equal(kHeader.begin(), kHeader.end(), edid.begin())) return {};
  // Four 18-byte descriptors at 54..125; a display descriptor starts with
  // 00 00 00 {type} 00, and the name is 13 bytes ended by a line feed.
  for (size_t at = 54; at + 18 <= 126; at += 18) {
    const auto d = edid.subspan(at, 18);
    if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
    std::string name;
    for (size_t i = 5; i < 18 && d[i] != 0x0A; ++i) {
      if (d[i] >= 0x20 && d[i] < 0x7F) name.push_back(static_cast<char>(d[i]));
    }
    const size_t last = name.find_last_not_of(' ');
    name.erase(last == std::string::npos ? 0 : last + 1);
    const size_t first = name.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : name.substr(first);
  }
  return {};
}

}  // namespace veltra::platform::x11
