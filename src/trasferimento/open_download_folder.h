#pragma once

#include <filesystem>

#include "core/command_result.h"
#include "platform/folder_opener.h"

namespace veltra::trasferimento {

/// `open_download_folder`: shows the folder of received files in the desktop's
/// file manager. The folder is `folder` (the host's own download folder; the
/// command takes no arguments, so the page can never name another one). It is
/// created first, with its parents, so the button works before any file has
/// arrived. Answers null, or "cartella non creata: {error}" or "apertura della
/// cartella fallita: {error}". Writes "[file] cartella dei file ricevuti aperta: "
/// and the path as one line to standard output on success.
CommandResult open_download_folder(platform::FolderOpener& opener,
                                   const std::filesystem::path& folder);

}  // namespace veltra::trasferimento
