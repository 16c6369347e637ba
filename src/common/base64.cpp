/*
 * Converts bytes to padded base64 text and back. Encoding cannot refuse its input; decoding is
 * strict and names the position of the first invalid symbol. Both work on groups of three bytes
 * and four symbols through a 24-bit value, then treat the shorter last group separately.
 */
#include "common/base64.h"

#include <array>

#include <fmt/format.h>

namespace veltra::base64 {

std::string encode(std::span<const uint8_t> in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  // One leftover byte 0x4D gives the indices 19 and 16, hence "TQ=="; two leftover bytes give
  // three symbols and one '='.
  if (const size_t rest = in.size() - i; rest > 0) {
    uint32_t v = uint32_t{in[i]} << 16;
    if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace veltra::base64

namespace veltra::base64 {
namespace {

constexpr uint8_t kInvalid = 0xFF;

// Value of each byte as an alphabet character, or kInvalid.
constexpr std::array<uint8_t, 256> make_values() {
  std::array<uint8_t, 256> v{};
  v.fill(kInvalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i)
    v[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  return v;
}
constexpr std::array<uint8_t, 256> kValues = make_values();

// '=' is tested first because it is printable too and would otherwise get the general message.
std::string describe_invalid(std::string_view text, size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte == '=') return fmt::format("'=' fuori posto alla posizione {}", i);
  if (byte >= 0x20 && byte < 0x7F)
    return fmt::format("carattere '{}' non valido alla posizione {}", text[i], i);
  return fmt::format("byte 0x{:02x} non valido alla posizione {}", byte, i);
}

}  // namespace

Expected<std::vector<uint8_t>> decode(std::string_view text) {
  using Result = Expected<std::vector<uint8_t>>;
  if (text.size() % 4 != 0)
    return Result::failure(fmt::format("lunghezza {} non multipla di 4", text.size()));
  size_t padding = 0;
  // The length is a non-zero multiple of 4 here, so size() - 2 is in range. At most two '=' count
  // as padding; any other is looked up as a symbol and refused.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t symbols = text.size() - padding;
  const auto value = [&](size_t i) { return kValues[static_cast<unsigned char>(text[i])]; };

  // Sized exactly, since the writes below go by index: 6 symbols give 36 / 8 = 4 bytes, three from
  // the whole group and one from the rest.
  std::vector<uint8_t> out(symbols * 6 / 8);
  size_t o = 0;
  size_t i = 0;
  // Whole groups of four symbols.
  for (; i + 4 <= symbols; i += 4) {
    const uint8_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    if (((a | b | c | d) & 0xC0) != 0) {  // kInvalid has the top bits set
      // Needs no bound: the test above proves that one of these four symbols is invalid.
      for (size_t k = i;; ++k)
        if (value(k) == kInvalid) return Result::failure(describe_invalid(text, k));
    }
    const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    out[o++] = static_cast<uint8_t>(v >> 16);
    out[o++] = static_cast<uint8_t>(v >> 8);
    out[o++] = static_cast<uint8_t>(v);
  }
  // The last group, shortened by its padding.
  if (i < symbols) {
    uint32_t v = 0;
    for (size_t k = i; k < symbols; ++k) {
      if (value(k) == kInvalid) return Result::failure(describe_invalid(text, k));
      v = (v << 6) | value(k);
    }
    // Two symbols hold 12 bits, 4 of them spare, and three hold 18, 2 of them spare. "TQ==" gives
    // 0x4D0, which shifts down to 0x4D; "TR==" gives 0x4D1 and is refused.
    const size_t leftover_bits = (symbols - i) * 6 % 8;
    // What the padding leaves over must be zero (one encoding per byte string).
    if ((v & ((1u << leftover_bits) - 1)) != 0)
      return Result::failure(fmt::format("bit residui non nulli alla posizione {}", symbols - 1));
    v >>= leftover_bits;
    for (size_t n = (symbols - i) * 6 / 8; n-- > 0;) out[o++] = static_cast<uint8_t>(v >> (8 * n));
  }
  return out;
}

}  // namespace veltra::base64
