#include "clipboard/clipboard_commands.h"

namespace veltra::clipboard {

CommandResult leggi_appunti(platform::Clipboard&) { return CommandResult::failure("non ancora disponibile"); }

CommandResult scrivi_appunti(platform::Clipboard&, const std::string&) {
  return CommandResult::failure("non ancora disponibile");
}

}  // namespace veltra::clipboard
