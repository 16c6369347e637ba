/*
 * Writes numbers and texts in an unambiguous form for messages. format_float takes the shortest
 * digits from std::to_chars and places the decimal point itself, while quote_text escapes byte by
 * byte.
 */
#include "input/event_format.h"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace veltra::input {

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits, in scientific form: [-]d[.ddd]e[+-]xx.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";  // cannot happen with this buffer size
  std::string_view sci(buf, static_cast<size_t>(end - buf));

  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  const std::string_view mantissa = sci.substr(0, e_pos);
  // atoi accepts the sign and drops the padding: "+03" becomes 3 and "-05" becomes -5.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);

  const double magnitude = std::fabs(value);
  if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    out.append(mantissa);
    out += fmt::format("e{}", exponent);
    return out;
  }
  // The sign was already written to out, so negative zero comes out as -0.0.
  if (magnitude == 0.0) return out + "0.0";

  // Fixed form: the point sits after digit number exponent + 1.
  const int point = exponent + 1;
  // 0.05 has digits "5" and exponent -2, so point is -1: one zero is added after "0.", giving
  // 0.05.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 1500 has digits "15" and point 4: two zeros fill up the integer part, giving 1500.0.
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    // 1234.5 has digits "12345" and point 4, so the split gives 1234 and 5.
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

std::string quote_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the c < 0x20 test; the
    // cast keeps UTF-8 text unescaped.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out.push_back(ch);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace veltra::input
