#include "common/base64.h"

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

// Value of an alphabet character, or -1.
constexpr int8_t sextet(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<int8_t>(c - 'A');
  if (c >= 'a' && c <= 'z') return static_cast<int8_t>(c - 'a' + 26);
  if (c >= '0' && c <= '9') return static_cast<int8_t>(c - '0' + 52);
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

Expected<std::vector<uint8_t>> decode(std::string_view text) {
  using Result = Expected<std::vector<uint8_t>>;
  if (text.size() % 4 != 0)
    return Result::failure(fmt::format("lunghezza {} non multipla di 4", text.size()));
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const size_t symbols = text.size() - padding;
  for (size_t i = 0; i < symbols; ++i) {
    if (sextet(text[i]) < 0) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (text[i] == '=')
        return Result::failure(fmt::format("'=' fuori posto alla posizione {}", i));
      if (byte >= 0x20 && byte < 0x7F)
        return Result::failure(
            fmt::format("carattere '{}' non valido alla posizione {}", text[i], i));
      return Result::failure(fmt::format("byte 0x{:02x} non valido alla posizione {}", byte, i));
    }
  }
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int held = 0;
  for (size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | static_cast<uint32_t>(sextet(text[i]));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // What the padding leaves over must be zero (one encoding per byte string).
  if (bits != 0)
    return Result::failure(fmt::format("bit residui non nulli alla posizione {}", symbols - 1));
  return out;
}

}  // namespace veltra::base64
