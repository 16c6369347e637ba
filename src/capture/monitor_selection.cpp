/*
 * Picks the monitor whose position and size become the coordinate space, either by an exact size
 * or by its index in the list. Both commands ask the source for a fresh list on each call, write
 * the space only once a monitor is settled, and answer with JSON built by describe_monitor. A
 * failed listing is passed on as the command's failure and leaves the space as it was.
 */
#include "capture/monitor_selection.h"

#include <fmt/format.h>

#include <limits>

namespace veltra::capture {
namespace {

using platform::MonitorInfo;

// A side above 2147483647 has no int32_t value and becomes 0 instead of turning negative.
int32_t as_int32(uint32_t v) {
  return v > uint32_t{std::numeric_limits<int32_t>::max()} ? 0 : static_cast<int32_t>(v);
}

void store(CoordinateSpace& space, const MonitorInfo& m) {
  set_coordinate_space(space, m.x, m.y, as_int32(m.width), as_int32(m.height));
}

}  // namespace

nlohmann::ordered_json describe_monitor(const MonitorInfo& m, bool matched) {
  nlohmann::ordered_json j;
  j["x"] = m.x;
  j["y"] = m.y;
  j["width"] = m.width;
  j["height"] = m.height;
  j["name"] = m.name;
  j["primary"] = m.primary;
  j["matched"] = matched;
  return j;
}

CommandResult use_monitor_for_size(platform::MonitorSource& monitors, CoordinateSpace& space,
                                   uint32_t width, uint32_t height) {
  auto listed = monitors.list();
  if (!listed) return CommandResult::failure(listed.error());
  nlohmann::ordered_json candidates = nlohmann::ordered_json::array();
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  const MonitorInfo* match = nullptr;
  for (const MonitorInfo& m : *listed) {
    all.push_back(describe_monitor(m, false));
    if (m.width == width && m.height == height) {
      candidates.push_back(describe_monitor(m, true));
      // Points into `listed`, which must stay alive and unmodified until store() has read it.
      if (match == nullptr) match = &m;
    }
  }
  nlohmann::ordered_json answer;
  // Only a unique match is applied. With two 1920x1080 monitors the space stays untouched,
  // "scelto" is null and "candidati" holds both.
  if (candidates.size() == 1) {
    store(space, *match);
    answer["scelto"] = std::move(candidates[0]);
    answer["candidati"] = nlohmann::ordered_json::array();
  } else {
    answer["scelto"] = nullptr;
    answer["candidati"] = std::move(candidates);
  }
  answer["tutti"] = std::move(all);
  return CommandResult::success(std::move(answer));
}

CommandResult use_monitor_at(platform::MonitorSource& monitors, CoordinateSpace& space,
                             uint64_t index) {
  auto listed = monitors.list();
  if (!listed) return CommandResult::failure(listed.error());
  // Checked at 64 bits, before the cast to size_t could narrow the index.
  if (index >= listed->size())
    return CommandResult::failure(fmt::format("indice monitor {} fuori dall'elenco", index));
  const MonitorInfo& m = (*listed)[static_cast<size_t>(index)];
  store(space, m);
  return CommandResult::success(describe_monitor(m, true));
}

}  // namespace veltra::capture
