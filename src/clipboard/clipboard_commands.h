#pragma once

#include <string>

#include "host/command_result.h"
#include "platform/clipboard.h"

namespace veltra::clipboard {

/// `leggi_appunti` once the control gate has passed: {s, tronc}.
CommandResult leggi_appunti(platform::Clipboard& clipboard);
/// `scrivi_appunti` once the control gate has passed.
CommandResult scrivi_appunti(platform::Clipboard& clipboard, const std::string& testo);

}  // namespace veltra::clipboard
