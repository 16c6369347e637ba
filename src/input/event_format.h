#pragma once

#include <string>
#include <string_view>

namespace veltra::input {

/// Shortest decimal form of `value` that reads back to the same double, with at
/// least one digit after the point (0.5, 1.0, -0.0), in exponent form when the
/// magnitude is not zero and below 1e-4 or at least 1e16 (1e-5, 1.5e16).
/// Non-finite values are written NaN, inf and -inf.
std::string format_float(double value);

/// `text` in double quotes, with quotes, backslashes and control characters
/// escaped (\n, \r, \t, \0, otherwise \u{hex}). Other characters are kept.
std::string quote_text(std::string_view text);

}  // namespace veltra::input
