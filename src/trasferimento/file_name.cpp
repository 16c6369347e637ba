#include "trasferimento/file_name.h"

#include <array>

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

bool is_device_name(std::string_view s) {
  static constexpr std::array<std::string_view, 22> kDevices = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (std::string_view d : kDevices)
    if (equals_ignoring_ascii_case(s, d)) return true;
  return false;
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
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return std::string(kFallbackName);

  std::string stem = name;
  std::string extension;
  if (const size_t dot = name.rfind('.');
      dot != std::string::npos && dot != 0 && name.size() - dot - 1 <= kMaxExtensionBytes) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  if (is_device_name(std::string_view(name).substr(0, name.find('.')))) stem = "_" + stem;
  stem.resize(utf8::floor_boundary(stem, kMaxNameBytes - extension.size()));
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
