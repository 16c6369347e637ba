/*
 * Makes sure the folder of received files exists, then asks the desktop to show it, reporting a
 * failure of either step as a command result.
 */
#include "trasferimento/open_download_folder.h"

#include <system_error>

#include "common/utf8_path.h"
#include "core/diag.h"

namespace veltra::trasferimento {

std::string folder_not_opened_text(const std::string& folder) {
  return "Impossibile aprire la cartella. I file ricevuti sono in: " + folder;
}

CommandResult open_download_folder(platform::FolderOpener& opener,
                                   const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // is_directory() can set `ec` itself; the last test keeps that error instead of replacing it.
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) return CommandResult::failure("cartella non creata: " + ec.message());
  // The technical cause goes only to the diagnostics, while the caller gets a sentence with the
  // path, so the user can still find the files by hand.
  if (Status opened = opener.open(folder); !opened) {
    diag::err("[file] apertura della cartella fallita: {}: {}", opened.error(),
              utf8::from_path(folder));
    return CommandResult::failure(folder_not_opened_text(utf8::from_path(folder)));
  }
  diag::out("[file] cartella dei file ricevuti aperta: {}", utf8::from_path(folder));
  return CommandResult::success();
}

}  // namespace veltra::trasferimento
