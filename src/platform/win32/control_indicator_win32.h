#pragma once

#include <windows.h>

namespace veltra::platform::win32 {

/// How the Windows control bar installs its low-level mouse hook (a hook for
/// WH_MOUSE_LL on the calling thread, or null with the thread's last error
/// set). SetWindowsHookExW unless replaced; tests put one here that fails, to
/// see the bar without its hook.
using MouseHookInstaller = HHOOK (*)(HOOKPROC procedure);

/// Replaces the installer for bars shown from now on; null restores the
/// system's. Any thread.
void set_mouse_hook_installer(MouseHookInstaller installer);

}  // namespace veltra::platform::win32
