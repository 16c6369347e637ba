#include "trasferimento/file_name.h"

#include <fmt/format.h>

#include "common/utf8.h"

namespace veltra::trasferimento {
namespace {

bool is_removed(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|':
      return true;
    default:
      return false;
  }
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether Windows takes the name for a device: its part before the first dot,
// without the blanks that end it, is one of the device names in any ASCII case
// (COM and LPT also with the superscript digits one to three).
bool is_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
    if (equals_ignoring_ascii_case(base, device)) return true;
  if (base.size() < 4 || !(equals_ignoring_ascii_case(base.substr(0, 3), "COM") ||
                           equals_ignoring_ascii_case(base.substr(0, 3), "LPT")))
    return false;
  const std::string_view number = base.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Superscript one, two and three.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// Windows drops the dots and blanks that end a name.
void trim_end(std::string& name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

}  // namespace

std::string clean_name(std::string_view sent) {
  const std::string whole = utf8::lossy(sent);
  std::string_view last = whole;
  if (const size_t slash = last.find_last_of("/\\"); slash != std::string_view::npos)
    last.remove_prefix(slash + 1);

  std::string name;
  name.reserve(last.size());
  for (size_t i = 0; i < last.size();) {
    const size_t n = utf8::sequence_length(last, i);  // never 0: the text is well formed
    if (!is_removed(utf8::decode_at(last, i, n))) name.append(last.substr(i, n));
    i += n;
  }
  trim_end(name);
  if (name.empty()) return std::string(kFallbackName);

  std::string stem = name;
  std::string extension;
  if (const size_t dot = name.rfind('.');
      dot != std::string::npos && dot != 0 && name.size() - dot - 1 <= kMaxExtensionBytes) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  // The cut can leave the name ending with a dot or a blank, or nothing but
  // them, or make its part before the first dot a device name.
  const auto fit = [&] {
    stem.resize(utf8::floor_boundary(stem, kMaxNameBytes - extension.size()));
    if (extension.empty()) trim_end(stem);
  };
  fit();
  if (stem.empty()) return std::string(kFallbackName);
  if (is_device_name(stem + extension)) {
    stem = "_" + stem;
    fit();
  }
  return stem + extension;
}

std::string numbered_name(std::string_view cleaned, int n) {
  if (const size_t dot = cleaned.rfind('.'); dot != std::string_view::npos && dot != 0)
    return fmt::format("{} ({}).{}", cleaned.substr(0, dot), n, cleaned.substr(dot + 1));
  return fmt::format("{} ({})", cleaned, n);
}

std::string partial_name(std::string_view final_name) {
  std::string name = ".";
  name.append(final_name);
  name.append(kPartialSuffix);
  return name;
}

bool is_partial_name(std::string_view name) {
  return name.size() > 1 + kPartialSuffix.size() && name.front() == '.' &&
         name.ends_with(kPartialSuffix);
}

}  // namespace veltra::trasferimento
