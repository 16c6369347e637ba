// Base64 text from the page (file pieces), through base64::decode. Decoding
// is strict, so a decoded text is the one encoding of its bytes; and any bytes
// encode to a text that decodes back to them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "support/property.h"

using veltra::fuzz::require;
namespace base64 = veltra::base64;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = base64::decode(text);
  if (decoded) {
    require(base64::encode(*decoded) == text, "two texts decode to the same bytes");
  } else {
    require(!decoded.error().empty(), "a text refused without a reason");
  }
  const std::span<const uint8_t> bytes(data, size);
  const auto back = base64::decode(base64::encode(bytes));
  require(back && back->size() == size && std::equal(back->begin(), back->end(), bytes.begin()),
          "encoded bytes do not decode back to themselves");
  return 0;
}
