/*
 * Turns an input event into one line of diagnostic text by visiting the variant with one overload
 * per alternative, so an alternative added without its overload does not compile.
 */
#include <fmt/format.h>

#include "input/event_format.h"
#include "input/input_event.h"

namespace veltra {
namespace {

using input::format_float;
using input::quote_text;

// Keeps a release without a position distinct from one at the origin: an absent coordinate prints
// as None, a present one inside Some(...).
std::string optional_float(const std::optional<double>& v) {
  return v ? fmt::format("Some({})", format_float(*v)) : std::string("None");
}

struct Renderer {
  std::string operator()(const ev::Move& e) const {
    return fmt::format("Move {{ x: {}, y: {} }}", format_float(e.x), format_float(e.y));
  }
  std::string operator()(const ev::Down& e) const {
    return fmt::format("Down {{ b: {}, x: {}, y: {} }}", quote_text(e.b), format_float(e.x),
                       format_float(e.y));
  }
  std::string operator()(const ev::Up& e) const {
    return fmt::format("Up {{ b: {}, x: {}, y: {} }}", quote_text(e.b), optional_float(e.x),
                       optional_float(e.y));
  }
  std::string operator()(const ev::Wheel& e) const {
    // Doubled braces are fmt's escape for literal ones: dx 0 and dy -3 give "Wheel { dx: 0, dy: -3
    // }".
    return fmt::format("Wheel {{ dx: {}, dy: {} }}", e.dx, e.dy);
  }
  std::string operator()(const ev::Key& e) const {
    return fmt::format("Key {{ key: {}, down: {} }}", quote_text(e.key), e.down);
  }
  // What the operator types may be a password: only its size is shown.
  std::string operator()(const ev::Text& e) const {
    // Counts UTF-8 bytes, not characters: a lone "é" shows as 2.
    return fmt::format("Text {{ s: <{} byte> }}", e.s.size());
  }
  std::string operator()(const ev::Reset&) const { return "Reset"; }
  std::string operator()(const ev::ReleaseHeld&) const { return "ReleaseHeld"; }
};

}  // namespace

std::string render(const InputEvent& event) {
  return std::visit(Renderer{}, event);
}

}  // namespace veltra
