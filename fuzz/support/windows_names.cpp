/*
 * Checks a file name against Windows naming rules: reserved device names, whatever their case or
 * extension, and characters that are not allowed.
 */
#include "support/windows_names.h"

#include <array>
#include <string>

namespace veltra::fuzz {

bool is_windows_device_name(std::string_view name) {
  std::string base(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (base == device) return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  // The prefix test guarantees three characters; a bare "COM" leaves this empty and ends as false.
  const std::string_view number = std::string_view(base).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Superscript one, two and three in UTF-8.
  for (std::string_view superscript : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"})
    if (number == superscript) return true;
  return false;
}

bool has_forbidden_character(std::string_view name) {
  for (char ch : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass as control
    // characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || std::string_view("<>:\"/\\|?*").find(ch) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace veltra::fuzz
