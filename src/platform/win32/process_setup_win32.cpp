#include "platform/process_setup.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace veltra::platform {
namespace {

// Looked up at run time: older systems lack these entry points.
using SetContextFn = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
using SetAwarenessFn = HRESULT(WINAPI*)(int);
constexpr int kProcessPerMonitorDpiAware = 2;

template <class Fn>
Fn find_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Per-monitor V2 (Windows 10 1703 and later).
bool per_monitor_v2() {
  const auto set =
      find_function<SetContextFn>(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext");
  return set != nullptr && set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

// Per-monitor V1 (Windows 8.1 and later). E_ACCESSDENIED means the awareness
// was already set for this process, which is as good.
bool per_monitor_v1() {
  HMODULE shcore = LoadLibraryW(L"shcore.dll");
  const auto set = find_function<SetAwarenessFn>(shcore, "SetProcessDpiAwareness");
  bool done = false;
  if (set != nullptr) {
    const HRESULT hr = set(kProcessPerMonitorDpiAware);
    done = SUCCEEDED(hr) || hr == E_ACCESSDENIED;
  }
  if (shcore != nullptr) FreeLibrary(shcore);
  return done;
}

}  // namespace

void prepare_process() {
  // Each step is tried quietly; the last one is system-wide awareness.
  if (!per_monitor_v2() && !per_monitor_v1()) SetProcessDPIAware();

  // The C runtime binds descriptors 1 and 2 to the standard handles the
  // process was given, also in a windowed program when they are redirected.
  // Binary mode keeps each diagnostic line one write of exactly its bytes
  // (text mode would add CRs and cut long lines into several writes).
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
}

}  // namespace veltra::platform
