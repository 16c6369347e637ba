#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace veltra::base64 {

/// Standard alphabet with padding.
std::string encode(std::span<const uint8_t> bytes);
inline std::string encode(std::string_view bytes) {
  return encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

/// Strict decoding of the standard alphabet with "=" padding: the length is a
/// multiple of 4, only alphabet characters (no blanks or line breaks), "=" only
/// as one or two final characters, and the bits the padding leaves over are
/// zero. The error describes the first fault.
Expected<std::vector<uint8_t>> decode(std::string_view text);

}  // namespace veltra::base64
