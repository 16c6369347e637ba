#pragma once

#include <memory>

#include "input/control_bar.h"
#include "input/injection_worker.h"
#include "input/local_pause.h"
#include "platform/clipboard.h"
#include "platform/folder_opener.h"
#include "platform/monitors.h"
#include "riepilogo/registro.h"
#include "trasferimento/incoming_file_store.h"

namespace veltra {

/// What the commands work through besides the shared cells: the platform
/// facilities, the file store and the injection queue's sending end. Owned by
/// the dispatcher's creator; used on the UI thread only, except `local_pause`,
/// which the local-input watcher writes and the worker reads (atomically).
struct Services {
  std::unique_ptr<platform::MonitorSource> monitors;
  std::unique_ptr<platform::Clipboard> clipboard;
  trasferimento::IncomingFileStore files;
  /// Set once by the setup step, before any command runs.
  std::shared_ptr<InjectionQueue> injection_sender{};
  /// Remote input waits while the person at the machine uses mouse or keyboard.
  input::LocalPause local_pause{};
  /// The bar on screen while control is granted; attached by the setup step.
  input::ControlBar control_bar{};
  /// Shows the received files' folder (`open_download_folder`).
  std::unique_ptr<platform::FolderOpener> folders = platform::FolderOpener::Create();
  /// The session's journal and receipt for the user.
  riepilogo::Registro riepilogo{};
};

}  // namespace veltra
