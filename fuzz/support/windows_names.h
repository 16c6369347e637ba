#pragma once

#include <string_view>

namespace veltra::fuzz {

/// Whether Windows takes a file name for a device: its part before the first
/// dot, without trailing blanks, is CON, PRN, AUX, NUL, or COM or LPT
/// followed by a digit 1-9 or a superscript 1, 2 or 3, in any ASCII case
/// ("nul.txt", "Com1 .log", "LPT\u00B9").
bool is_windows_device_name(std::string_view name);

/// Whether a character Windows refuses in a file name (controls, and
/// < > : " / \ | ? *) is in the name.
bool has_forbidden_character(std::string_view name);

}  // namespace veltra::fuzz
