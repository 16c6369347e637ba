#pragma once

#include <filesystem>
#include <string>

#include "core/command_result.h"
#include "platform/folder_opener.h"

namespace veltra::trasferimento {

/// `open_download_folder`: shows the folder of received files in the desktop's
/// file manager. The folder is `folder` (the host's own download folder; the
/// command takes no arguments, so the page can never name another one). It is
/// created first, with its parents, so the button works before any file has
/// arrived. Answers null, or "cartella non creata: {error}", or, when the
/// desktop could not open it, the sentence the user is shown:
/// "Impossibile aprire la cartella. I file ricevuti sono in: {path}" (the
/// technical cause goes to standard error as "[file] apertura della cartella
/// fallita: {error}: {path}"). Writes "[file] cartella dei file ricevuti
/// aperta: " and the path as one line to standard output on success.
/// The sentence for a folder the desktop could not open.
std::string folder_not_opened_text(const std::string& folder);

CommandResult open_download_folder(platform::FolderOpener& opener,
                                   const std::filesystem::path& folder);

}  // namespace veltra::trasferimento
