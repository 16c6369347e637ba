/*
 * Lists the monitors of the X11 desktop, or describes one by its handle, in coordinates relative
 * to the primary monitor. Both public methods take a fresh layout through read(), which connects
 * when needed, and the private describe() turns one RandrMonitor into a MonitorInfo. That helper
 * dereferences display_, so it has to run after a successful read().
 */
#include <fmt/format.h>

#include <optional>

#include "platform/monitors.h"
#include "platform/x11/randr_layout.h"
#include "platform/x11/xcb_handles.h"

namespace veltra::platform {
namespace {

using x11::DesktopLayout;
using x11::RandrMonitor;

// Monitors from RandR. The connection is opened on first use and opened again
// after the display connection broke.
class RandrMonitors : public MonitorSource {
 public:
  Expected<std::vector<MonitorInfo>> list() override {
    auto layout = read();
    if (!layout) return Expected<std::vector<MonitorInfo>>::failure(layout.error());
    std::vector<MonitorInfo> out;
    out.reserve(layout->monitors.size());
    for (const RandrMonitor& m : layout->monitors) out.push_back(describe(*layout, m));
    return out;
  }

  Expected<MonitorInfo> describe(uint64_t handle) override {
    auto layout = read();
    if (!layout) return Expected<MonitorInfo>::failure(layout.error());
    // A handle is the RandR monitor's name atom, the value the private describe() stores, so it is
    // looked up anew in the current layout and fails once that monitor is gone.
    for (const RandrMonitor& m : layout->monitors) {
      if (m.name == handle) return describe(*layout, m);
    }
    return Expected<MonitorInfo>::failure(fmt::format("monitor {} non piu' presente", handle));
  }

 private:
  Expected<DesktopLayout> read() {
    if (display_ && xcb_connection_has_error(display_->get()) != 0) display_.reset();
    if (!display_) {
      auto d = x11::connect_display();
      if (!d) return Expected<DesktopLayout>::failure(d.error());
      display_ = std::move(*d);
    }
    return x11::read_layout(*display_);
  }

  MonitorInfo describe(const DesktopLayout& layout, const RandrMonitor& m) {
    MonitorInfo info;
    info.handle = m.name;
    // With the primary at root (1920,0), a monitor at root (0,0) gets x = 0 - 1920 = -1920:
    // positions left of or above the primary are negative.
    info.x = m.root_x - layout.origin_x;
    info.y = m.root_y - layout.origin_y;
    info.width = m.width;
    info.height = m.height;
    info.primary = m.primary;
    // A name that cannot be read stays empty; an empty friendly name gets the
    // fallback built from the handle.
    if (const std::optional<std::string> name = x11::read_edid_name(*display_, m.first_output)) {
      info.name = name->empty() ? fmt::format("Unknown Monitor {}", m.name) : *name;
    }
    return info;
  }

  std::optional<x11::Display> display_;
};

}  // namespace

std::unique_ptr<MonitorSource> MonitorSource::Create() {
  return std::make_unique<RandrMonitors>();
}

}  // namespace veltra::platform
