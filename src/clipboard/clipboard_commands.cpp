/*
 * Carries text between the clipboard and the command answers, passing it through clean_and_cap in
 * both directions. Reading turns a failure into empty text, while writing reports it.
 */
#include "clipboard/clipboard_commands.h"

#include "clipboard/clipboard_text.h"
#include "common/utf8.h"
#include "core/diag.h"

namespace veltra::clipboard {

CommandResult leggi_appunti(platform::Clipboard& clipboard) {
  const Expected<std::string> raw = clipboard.read_text();
  // The cut at the first NUL must come before clean_and_cap, which would otherwise drop the NUL
  // and join what follows it.
  const CappedText capped = clean_and_cap(raw ? text_before_nul(*raw) : std::string());
  diag::out("[appunti] letti {} caratteri (troncato: {})", utf8::code_points(capped.text),
            capped.truncated);
  nlohmann::ordered_json answer;
  answer["s"] = capped.text;
  answer["tronc"] = capped.truncated;
  return CommandResult::success(std::move(answer));
}

CommandResult scrivi_appunti(platform::Clipboard& clipboard, const std::string& testo) {
  const CappedText capped = clean_and_cap(testo);
  if (Status written = clipboard.write_text(capped.text); !written)
    return CommandResult::failure(written.error());
  diag::out("[appunti] scritti {} caratteri (troncato: {})", utf8::code_points(capped.text),
            capped.truncated);
  return CommandResult::success();
}

}  // namespace veltra::clipboard
