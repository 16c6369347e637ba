/*
 * Decodes a parsed JSON value into an InputEvent, or into a refusal text in Italian. decode_object
 * checks that the value is an object, reads the tag `k` and picks the decoder for that variant,
 * which takes its fields through Fields. Each step returns an Expected, and the first error is
 * passed up unchanged, so a caller sees one reason even when several fields are wrong. Only shape
 * and type are checked here; key and button names, text length and coordinate range are dealt with
 * when the event is carried out.
 */
#include "input/input_event.h"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "input/event_format.h"

namespace veltra {
namespace input {
namespace {

using nlohmann::json;

// Used only in the refusal of an unknown tag; it has to be kept in step with the comparisons in
// decode_object by hand.
constexpr const char* kTags = "m, d, u, w, key, txt, reset";
constexpr const char* kStepRange = "un intero a 32 bit con segno";

// The names are worded to fit after "trovato" in the messages below. Both integer types share one
// name, since the sign makes no difference to the reader.
const char* kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "un booleano";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "un intero";
    case json::value_t::number_float:
      return "un numero con parte decimale o esponente";
    case json::value_t::string:
      return "un testo";
    case json::value_t::array:
      return "un array";
    case json::value_t::object:
      return "un oggetto";
    // Covers the library's remaining types, binary and discarded.
    default:
      return "un valore non valido";
  }
}

template <class T>
Expected<T> fail(std::string text) {
  return Expected<T>::failure(std::move(text));
}

// T is the type the caller would have returned on success, so a refusal can be returned directly
// from any decoder.
template <class T>
Expected<T> mistyped(std::string_view field, const json& v, std::string_view expected) {
  return fail<T>(
      fmt::format("tipo non valido per `{}`: trovato {}, atteso {}", field, kind_of(v), expected));
}

// The fields of one event object. A parsed object holds each name once.
class Fields {
 public:
  // Keeps a reference, so the object must outlive this reader and the pointers that find()
  // returns.
  explicit Fields(const json& object) : object_(object) {}

  /// The member named `name`, nullptr when absent.
  const json* find(std::string_view name) const {
    const auto it = object_.find(name);
    return it == object_.end() ? nullptr : &*it;
  }

  // Only absence is refused here. A member that is present but null is returned, and the typed
  // readers then refuse it as mistyped.
  Expected<const json*> required(std::string_view name) const {
    const json* v = find(name);
    if (!v) return fail<const json*>(fmt::format("campo mancante: `{}`", name));
    return v;
  }

  Expected<double> number(std::string_view name) const {
    auto m = required(name);
    if (!m) return fail<double>(m.error());
    // The first * opens the Expected, the second follows the pointer inside it.
    const json& v = **m;
    // Integers are accepted too: 1 is read as 1.0. Values outside 0..1 also pass, and map_axis
    // clamps them later.
    if (!v.is_number()) return mistyped<double>(name, v, "un numero");
    return v.get<double>();
  }

  /// Absent or null → nothing.
  Expected<std::optional<double>> optional_number(std::string_view name) const {
    const json* m = find(name);
    // An empty optional is a success, distinct from a refusal: callers test the Expected first and
    // then pass the optional on.
    if (!m || m->is_null()) return std::optional<double>();
    const json& v = *m;
    if (!v.is_number()) return mistyped<std::optional<double>>(name, v, "un numero o null");
    return std::optional<double>(v.get<double>());
  }

  /// Wheel steps: an integer written without fraction or exponent, in i32.
  /// (An integer too large for any integer type reaches here as a float.)
  Expected<int32_t> step(std::string_view name) const {
    auto m = required(name);
    if (!m) return fail<int32_t>(m.error());
    const json& v = **m;
    // Must be tested before is_number_integer(), which is true for unsigned values as well; read
    // as int64_t, a value above its maximum would not keep its size. The limit is i32's:
    // 2147483647 passes and 2147483648 is refused.
    if (v.is_number_unsigned()) {
      const uint64_t n = v.get<uint64_t>();
      if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        return fail<int32_t>(
            fmt::format("valore non valido per `{}`: {} non e' {}", name, n, kStepRange));
      return static_cast<int32_t>(n);
    }
    // The parser stores negative integers as signed, so the lower bound matters here: -2147483648
    // passes and -2147483649 is refused.
    if (v.is_number_integer()) {
      const int64_t n = v.get<int64_t>();
      if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max())
        return fail<int32_t>(
            fmt::format("valore non valido per `{}`: {} non e' {}", name, n, kStepRange));
      return static_cast<int32_t>(n);
    }
    // Floats end here even when they are whole: 2.0 is refused as mistyped.
    return mistyped<int32_t>(name, v, kStepRange);
  }

  Expected<std::string> text(std::string_view name) const {
    auto m = required(name);
    if (!m) return fail<std::string>(m.error());
    const json& v = **m;
    if (!v.is_string()) return mistyped<std::string>(name, v, "un testo");
    return v.get<std::string>();
  }

  Expected<bool> flag(std::string_view name) const {
    auto m = required(name);
    if (!m) return fail<bool>(m.error());
    const json& v = **m;
    // No conversion from numbers or texts: 1 and "true" are both refused.
    if (!v.is_boolean()) return mistyped<bool>(name, v, "un booleano");
    return v.get<bool>();
  }

 private:
  const json& object_;
};

// Each variant's fields in declaration order; the first refusal wins.
Expected<InputEvent> decode_move(const Fields& f) {
  auto x = f.number("x");
  if (!x) return fail<InputEvent>(x.error());
  auto y = f.number("y");
  if (!y) return fail<InputEvent>(y.error());
  return InputEvent{ev::Move{*x, *y}};
}

// The button name is taken as written; an unknown one is refused only when the worker maps it.
Expected<InputEvent> decode_down(const Fields& f) {
  auto b = f.text("b");
  if (!b) return fail<InputEvent>(b.error());
  auto x = f.number("x");
  if (!x) return fail<InputEvent>(x.error());
  auto y = f.number("y");
  if (!y) return fail<InputEvent>(y.error());
  return InputEvent{ev::Down{std::move(*b), *x, *y}};
}

Expected<InputEvent> decode_up(const Fields& f) {
  auto b = f.text("b");
  if (!b) return fail<InputEvent>(b.error());
  auto x = f.optional_number("x");
  if (!x) return fail<InputEvent>(x.error());
  auto y = f.optional_number("y");
  if (!y) return fail<InputEvent>(y.error());
  // Each * opens only the Expected, so an absent or null coordinate stays an empty optional in the
  // event. One coordinate without the other is accepted here, and the worker then releases without
  // moving.
  return InputEvent{ev::Up{std::move(*b), *x, *y}};
}

// Both steps are required, even when one is 0. Any i32 value passes, and the worker clamps it to
// kWheelStepLimit.
Expected<InputEvent> decode_wheel(const Fields& f) {
  auto dx = f.step("dx");
  if (!dx) return fail<InputEvent>(dx.error());
  auto dy = f.step("dy");
  if (!dy) return fail<InputEvent>(dy.error());
  return InputEvent{ev::Wheel{*dx, *dy}};
}

Expected<InputEvent> decode_key(const Fields& f) {
  auto key = f.text("key");
  if (!key) return fail<InputEvent>(key.error());
  auto down = f.flag("down");
  if (!down) return fail<InputEvent>(down.error());
  return InputEvent{ev::Key{std::move(*key), *down}};
}

// An empty text is accepted here; the worker treats it as done without typing anything.
Expected<InputEvent> decode_text(const Fields& f) {
  auto s = f.text("s");
  if (!s) return fail<InputEvent>(s.error());
  return InputEvent{ev::Text{std::move(*s)}};
}

// The decoding rules: the tag first (absent or not a text is refused before
// anything else is looked at), then the variant's fields.
Expected<InputEvent> decode_object(const json& value) {
  if (!value.is_object())
    return fail<InputEvent>(
        fmt::format("tipo non valido: trovato {}, atteso un oggetto InputEvent", kind_of(value)));
  const Fields fields(value);
  auto k = fields.required("k");
  if (!k) return fail<InputEvent>(k.error());
  const json& tag_value = **k;
  if (!tag_value.is_string())
    return mistyped<InputEvent>("k", tag_value, "il nome di una variante (un testo)");
  // A reference into the JSON value, not a copy; it stays valid because value outlives this call.
  const std::string& tag = tag_value.get_ref<const std::string&>();

  // The match is exact and case-sensitive. Members that the chosen variant does not read are
  // ignored, so a reset with extra fields is still a reset. ReleaseHeld has no tag and so cannot
  // be produced by decoding.
  if (tag == "m") return decode_move(fields);
  if (tag == "d") return decode_down(fields);
  if (tag == "u") return decode_up(fields);
  if (tag == "w") return decode_wheel(fields);
  if (tag == "key") return decode_key(fields);
  if (tag == "txt") return decode_text(fields);
  if (tag == "reset") return InputEvent{ev::Reset{}};
  // The tag is quoted with its control characters escaped, so a line break inside it cannot split
  // the message.
  return fail<InputEvent>(
      fmt::format("variante sconosciuta {}, attese: {}", quote_text(tag), kTags));
}

}  // namespace
}  // namespace input

Expected<InputEvent> decode_input_event(const nlohmann::json& value) {
  return input::decode_object(value);
}

}  // namespace veltra
