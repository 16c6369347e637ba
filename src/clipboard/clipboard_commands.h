#pragma once

#include <string>

#include "core/command_result.h"
#include "platform/clipboard.h"

namespace veltra::clipboard {

// The two clipboard commands, run on the UI thread once the dispatcher's
// control gate has passed.

/// `leggi_appunti`: {s, tronc}. A clipboard that cannot be read, or holds no
/// text, reads as the empty text; this command never fails.
CommandResult leggi_appunti(platform::Clipboard& clipboard);
/// `scrivi_appunti`: null, or the clipboard layer's description of the failure.
CommandResult scrivi_appunti(platform::Clipboard& clipboard, const std::string& testo);

}  // namespace veltra::clipboard
