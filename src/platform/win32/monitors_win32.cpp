#include <windows.h>

#include <fmt/format.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/monitors.h"
#include "platform/win32/win32_text.h"

namespace veltra::platform {
namespace {

using win32::last_error_text;
using win32::to_utf8;

uint64_t handle_value(HMONITOR m) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(m));
}

BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM out) {
  reinterpret_cast<std::vector<HMONITOR>*>(out)->push_back(monitor);
  return TRUE;
}

Expected<std::vector<HMONITOR>> enumerate() {
  std::vector<HMONITOR> found;
  if (!EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&found)))
    return Expected<std::vector<HMONITOR>>::failure("enumerazione dei monitor fallita: " +
                                                    last_error_text());
  return found;
}

// Friendly names of the active displays, by GDI device name (\\.\DISPLAYn): the
// target name of each active path of the display configuration. A display
// whose path or name cannot be read is missing from the map.
std::map<std::wstring, std::wstring> friendly_names() {
  std::map<std::wstring, std::wstring> names;
  std::vector<DISPLAYCONFIG_PATH_INFO> paths;
  std::vector<DISPLAYCONFIG_MODE_INFO> modes;
  LONG result = ERROR_INSUFFICIENT_BUFFER;
  // The configuration may change between the two calls: ask again then.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    UINT32 path_count = 0;
    UINT32 mode_count = 0;
    if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) !=
        ERROR_SUCCESS)
      return names;
    paths.resize(path_count);
    modes.resize(mode_count);
    result = QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count,
                                modes.data(), nullptr);
    paths.resize(path_count);
  }
  if (result != ERROR_SUCCESS) return names;
  for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
    DISPLAYCONFIG_SOURCE_DEVICE_NAME source{};
    source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
    source.header.size = sizeof source;
    source.header.adapterId = path.sourceInfo.adapterId;
    source.header.id = path.sourceInfo.id;
    if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
    DISPLAYCONFIG_TARGET_DEVICE_NAME target{};
    target.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_TARGET_NAME;
    target.header.size = sizeof target;
    target.header.adapterId = path.targetInfo.adapterId;
    target.header.id = path.targetInfo.id;
    if (DisplayConfigGetDeviceInfo(&target.header) != ERROR_SUCCESS) continue;
    // A source shown on several targets (a cloned display) keeps its first name.
    names.emplace(source.viewGdiDeviceName, target.monitorFriendlyDeviceName);
  }
  return names;
}

// Monitors from the Win32 monitor and display-mode queries. Nothing is kept
// between calls: each call reads the current layout.
class GdiMonitors : public MonitorSource {
 public:
  Expected<std::vector<MonitorInfo>> list() override {
    auto monitors = enumerate();
    if (!monitors) return Expected<std::vector<MonitorInfo>>::failure(monitors.error());
    const auto names = friendly_names();
    std::vector<MonitorInfo> out;
    out.reserve(monitors->size());
    for (HMONITOR m : *monitors) {
      auto info = describe(m, names);
      if (!info) return Expected<std::vector<MonitorInfo>>::failure(info.error());
      out.push_back(std::move(*info));
    }
    return out;
  }

  Expected<MonitorInfo> describe(uint64_t handle) override {
    auto monitors = enumerate();
    if (!monitors) return Expected<MonitorInfo>::failure(monitors.error());
    for (HMONITOR m : *monitors) {
      if (handle_value(m) == handle) return describe(m, friendly_names());
    }
    return Expected<MonitorInfo>::failure(fmt::format("monitor {} non piu' presente", handle));
  }

 private:
  static Expected<MonitorInfo> describe(HMONITOR m,
                                        const std::map<std::wstring, std::wstring>& names) {
    MonitorInfo info;
    info.handle = handle_value(m);
    // The monitor's display device, needed for its display mode, comes with
    // the monitor information: without it the position cannot be read.
    MONITORINFOEXW mi{};
    mi.cbSize = sizeof mi;
    if (!GetMonitorInfoW(m, &mi))
      return Expected<MonitorInfo>::failure(
          fmt::format("monitor {} non leggibile: {}", info.handle, last_error_text()));
    DEVMODEW mode{};
    mode.dmSize = sizeof mode;
    if (!EnumDisplaySettingsW(mi.szDevice, ENUM_CURRENT_SETTINGS, &mode))
      return Expected<MonitorInfo>::failure(fmt::format("modalita' video di {} non leggibile: {}",
                                                        to_utf8(mi.szDevice), last_error_text()));
    constexpr DWORD kNeeded = DM_POSITION | DM_PELSWIDTH | DM_PELSHEIGHT;
    if ((mode.dmFields & kNeeded) != kNeeded)
      return Expected<MonitorInfo>::failure(
          fmt::format("modalita' video di {} senza posizione o dimensioni", to_utf8(mi.szDevice)));
    info.x = mode.dmPosition.x;
    info.y = mode.dmPosition.y;
    info.width = mode.dmPelsWidth;
    info.height = mode.dmPelsHeight;
    info.primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
    // A name that cannot be read stays empty; an empty friendly name gets the
    // fallback built from the handle.
    if (const auto it = names.find(mi.szDevice); it != names.end()) {
      info.name =
          it->second.empty() ? fmt::format("Unknown Monitor {}", info.handle) : to_utf8(it->second);
    }
    return info;
  }
};

}  // namespace

std::unique_ptr<MonitorSource> MonitorSource::Create() {
  return std::make_unique<GdiMonitors>();
}

}  // namespace veltra::platform
