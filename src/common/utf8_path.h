#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace veltra::utf8 {

/// A path from UTF-8 text. Where paths are UTF-16 (Windows) every character
/// reaches the file system exactly; a path made from a plain std::string would
/// pass through the ANSI code page instead.
inline std::filesystem::path to_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

namespace detail {

inline std::string from_native(const std::string& bytes) {
  return lossy(bytes);
}

inline std::string from_native(const std::wstring& w) {
  std::string out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    const char32_t c = static_cast<char32_t>(w[i]);
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF) {
      append(out, 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(w[++i]) - 0xDC00));
    } else if (high || low) {
      append(out, 0xFFFD);
    } else {
      append(out, c);
    }
  }
  return out;
}

}  // namespace detail

/// A path as UTF-8 text; whatever is not valid Unicode (stray bytes, unpaired
/// surrogates) becomes U+FFFD.
inline std::string from_path(const std::filesystem::path& path) {
  return detail::from_native(path.native());
}

}  // namespace veltra::utf8
