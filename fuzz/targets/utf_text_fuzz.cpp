// The host's UTF-8 and UTF-16 conversions (common/utf8.h, common/utf8_path.h)
// on any bytes, and on any UTF-16 code units (the input read as 16-bit
// little-endian units, as Windows paths and texts hold them). Well-formed
// text survives each conversion and its way back unchanged; anything else
// comes out as well-formed text, with U+FFFD where it was ill-formed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8.h"
#include "common/utf8_path.h"
#include "support/property.h"

using veltra::fuzz::require;
namespace utf8 = veltra::utf8;

namespace {

// UTF-16 code units of well-formed UTF-8, written here on their own (the
// host's own UTF-8 to UTF-16 step is the system's).
std::u16string utf16_of(std::string_view text) {
  std::u16string out;
  const auto points = utf8::decode(text);
  require(points.has_value(), "well-formed text refused by decode");
  for (char32_t c : *points) {
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

// The units with every unpaired surrogate replaced by U+FFFD.
std::u16string paired_only(std::u16string_view units) {
  std::u16string out;
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    const bool high = u >= 0xD800 && u <= 0xDBFF;
    const bool low = u >= 0xDC00 && u <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      out.push_back(u);
      out.push_back(units[++i]);
    } else {
      out.push_back(high || low ? char16_t{0xFFFD} : u);
    }
  }
  return out;
}

void check_utf8(std::string_view bytes) {
  const bool valid = utf8::is_valid(bytes);
  const std::string lossy = utf8::lossy(bytes);
  require(utf8::is_valid(lossy), "lossy() gives ill-formed text");
  require(utf8::lossy(lossy) == lossy, "lossy() changes well-formed text");
  require((lossy == bytes) == valid, "lossy() and is_valid() disagree");
  const auto points = utf8::decode(bytes);
  require(points.has_value() == valid, "decode() and is_valid() disagree");
  if (!valid) return;

  std::string again;
  for (char32_t c : *points) {
    require(c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF), "decode() gives a non-character value");
    utf8::append(again, c);
  }
  require(again == bytes, "decode() then append() changes the text");
  require(utf8::code_points(bytes) == points->size(), "code_points() miscounts");
  for (size_t limit : {size_t{0}, bytes.size() / 2, bytes.size() - bytes.size() / 3}) {
    const size_t cut = utf8::floor_boundary(bytes, limit);
    require(cut <= limit && utf8::is_valid(bytes.substr(0, cut)),
            "floor_boundary() splits a character");
  }
  require(utf8::from_path(utf8::to_path(bytes)) == bytes, "a path changes its text");
  const std::u16string units = utf16_of(bytes);
  require(utf8::detail::from_native(std::wstring(units.begin(), units.end())) == bytes,
          "UTF-16 of well-formed text does not come back as the same text");
}

void check_utf16(std::u16string_view units) {
  const std::string text = utf8::detail::from_native(std::wstring(units.begin(), units.end()));
  require(utf8::is_valid(text), "UTF-16 gives ill-formed UTF-8");
  require(utf16_of(text) == paired_only(units), "UTF-16 units come back changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  check_utf16(units);
  return 0;
}
