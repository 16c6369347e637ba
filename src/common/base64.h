#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veltra::base64 {

/// Standard alphabet with padding.
std::string encode(std::span<const uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace veltra::base64
