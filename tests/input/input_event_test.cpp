/*
 * Checks both directions of an input event: decode_input_event turns a parsed JSON value into a
 * record or a refusal, and render turns a record into the text used in diagnostics. Most decoding
 * checks are rows of one table, which pass through the JSON parser, the decoder and then
 * expect_case. The same rows also seed a sweep of cut and altered inputs, so a new row widens both
 * tests. The render tests build their events directly and need no decoder.
 */
#include "input/input_event.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace veltra {
namespace {

// Everything a decoded event holds: its rendering, plus the text of a Text
// event (which the rendering leaves out on purpose).
std::string describe(const InputEvent& e) {
  if (const auto* text = std::get_if<ev::Text>(&e)) return "Text " + text->s;
  return render(e);
}

// A row sets either decoded or error and leaves the other null; expect_case chooses what to check
// by decoded alone.
struct DecodeCase {
  const char* wire;     // the argument as the page sends it, parsed before decoding
  const char* decoded;  // describe() of the record, or nullptr when refused
  const char* error;    // a part of the refusal's text
};

// Only the coordinates of an Up may be missing or null, and both give None; a null x in a Move is
// refused. Decoding checks types, not meanings: the button "left" is accepted here and refused
// later, when the worker looks it up. Wheel steps depend on how the number is written, so 3.0 and
// 1e2 are refused although their values are whole.
const DecodeCase kDecodeCases[] = {
    // Accepted records; integers become floats, extra members are ignored.
    {R"({"k":"m","x":2,"y":-1})", "Move { x: 2.0, y: -1.0 }", nullptr},
    {R"({"k":"m","x":0.5,"y":0.25,"t":1718000000})", "Move { x: 0.5, y: 0.25 }", nullptr},
    {R"({"k":"m","x":1,"y":1,"extra":{"k":"d","x":[1,{"k":2}]}})", "Move { x: 1.0, y: 1.0 }",
     nullptr},
    {R"({"k":"d","b":"l","x":0.5,"y":0.25})", R"(Down { b: "l", x: 0.5, y: 0.25 })", nullptr},
    {R"({"k":"d","b":"left","x":0,"y":0})", R"(Down { b: "left", x: 0.0, y: 0.0 })", nullptr},
    {R"({"k":"u","b":"l"})", R"(Up { b: "l", x: None, y: None })", nullptr},
    {R"({"k":"u","b":"l","x":0.5})", R"(Up { b: "l", x: Some(0.5), y: None })", nullptr},
    {R"({"k":"u","b":"l","x":null,"y":null})", R"(Up { b: "l", x: None, y: None })", nullptr},
    {R"({"k":"u","b":"r","x":1,"y":0})", R"(Up { b: "r", x: Some(1.0), y: Some(0.0) })", nullptr},
    {R"({"k":"w","dx":0,"dy":500})", "Wheel { dx: 0, dy: 500 }", nullptr},
    {R"({"k":"w","dx":-2147483648,"dy":2147483647})", "Wheel { dx: -2147483648, dy: 2147483647 }",
     nullptr},
    {R"({"k":"key","key":"Enter","down":true})", R"(Key { key: "Enter", down: true })", nullptr},
    {R"({"k":"key","key":"F5","down":false})", R"(Key { key: "F5", down: false })", nullptr},
    {R"({"k":"txt","s":""})", "Text ", nullptr},
    {R"({"k":"txt","s":"è perché"})", "Text è perché", nullptr},
    {R"({"k":"reset","x":"ignored","b":7})", "Reset", nullptr},
    {R"({"t":1,"k":"reset"})", "Reset", nullptr},
    // Not an object.
    {"null", nullptr, "trovato null, atteso un oggetto InputEvent"},
    {"true", nullptr, "trovato un booleano, atteso un oggetto"},
    {"5", nullptr, "trovato un intero, atteso un oggetto"},
    {R"("m")", nullptr, "trovato un testo, atteso un oggetto"},
    {R"(["m",0.5,0.5])", nullptr, "trovato un array, atteso un oggetto"},
    // The tag.
    {"{}", nullptr, "campo mancante: `k`"},
    {R"({"x":1,"y":1})", nullptr, "campo mancante: `k`"},
    {R"({"k":1})", nullptr, "tipo non valido per `k`: trovato un intero"},
    {R"({"k":null})", nullptr, "tipo non valido per `k`: trovato null"},
    {R"({"k":"M"})", nullptr, R"(variante sconosciuta "M", attese: m, d, u, w, key, txt, reset)"},
    {R"({"k":"move","x":0,"y":0})", nullptr,
     R"(variante sconosciuta "move", attese: m, d, u, w, key, txt, reset)"},
    // Missing fields, in declaration order.
    {R"({"k":"m","x":0.5})", nullptr, "campo mancante: `y`"},
    {R"({"k":"d","b":"l","x":0.5})", nullptr, "campo mancante: `y`"},
    {R"({"k":"d","x":0.5,"y":0.5})", nullptr, "campo mancante: `b`"},
    {R"({"k":"u","x":0.5,"y":0.5})", nullptr, "campo mancante: `b`"},
    {R"({"k":"w","dx":0})", nullptr, "campo mancante: `dy`"},
    {R"({"k":"key","key":"Enter"})", nullptr, "campo mancante: `down`"},
    {R"({"k":"txt"})", nullptr, "campo mancante: `s`"},
    // Wrong types.
    {R"({"k":"m","x":"0.5","y":0})", nullptr, "tipo non valido per `x`: trovato un testo"},
    {R"({"k":"m","x":null,"y":0})", nullptr, "tipo non valido per `x`: trovato null"},
    {R"({"k":"d","b":1,"x":0,"y":0})", nullptr, "tipo non valido per `b`"},
    {R"({"k":"u","b":"l","x":"1"})", nullptr, "tipo non valido per `x`"},
    {R"({"k":"u","b":"l","y":true})", nullptr, "tipo non valido per `y`"},
    {R"({"k":"key","key":"Enter","down":1})", nullptr, "tipo non valido per `down`"},
    {R"({"k":"key","key":13,"down":true})", nullptr, "tipo non valido per `key`"},
    {R"({"k":"txt","s":["a"]})", nullptr, "tipo non valido per `s`: trovato un array"},
    // Wheel steps: integers written as such, within i32.
    {R"({"k":"w","dx":0,"dy":1.5})", nullptr, "tipo non valido per `dy`"},
    {R"({"k":"w","dx":3.0,"dy":0})", nullptr, "tipo non valido per `dx`"},
    {R"({"k":"w","dx":1e2,"dy":0})", nullptr, "tipo non valido per `dx`"},
    {R"({"k":"w","dx":"1","dy":0})", nullptr, "tipo non valido per `dx`"},
    {R"({"k":"w","dx":0,"dy":3000000000})", nullptr, "valore non valido per `dy`: 3000000000"},
    {R"({"k":"w","dx":-2147483649,"dy":0})", nullptr, "valore non valido per `dx`: -2147483649"},
    // An integer too large for any integer type is parsed as a float.
    {R"({"k":"w","dx":0,"dy":123456789012345678901234567890})", nullptr,
     "tipo non valido per `dy`: trovato un numero con parte decimale o esponente"},
};

// Lets a failed expectation show what was decoded where a refusal was due.
std::string outcome(const Expected<InputEvent>& r) {
  return r ? "decoded: " + describe(*r) : "refused: " + r.error();
}

// The ASSERT macros return from the function they stand in, which must therefore return void. A
// failing row leaves only this helper, and the table loop goes on to the next row.
void expect_case(const DecodeCase& c, const Expected<InputEvent>& r) {
  if (c.decoded) {
    ASSERT_TRUE(r) << c.wire << " → " << r.error();
    EXPECT_EQ(describe(*r), c.decoded) << c.wire;
  } else {
    ASSERT_FALSE(r) << c.wire << " → " << outcome(r);
    // Searches for a part of the message, so a row can name just the field and the problem while
    // the full text says more.
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.wire << " → " << r.error();
  }
}

// This form of parse throws on malformed text, so the wire text of a row has to be valid JSON even
// when the decoder should refuse it.
TEST(InputEventDecode, Table) {
  for (const auto& c : kDecodeCases)
    expect_case(c, decode_input_event(nlohmann::json::parse(c.wire)));
}

TEST(InputEventDecode, NonFiniteCoordinatesOfAParsedValueDecode) {
  // A value built in memory may hold what JSON text cannot; the worker treats
  // it as 0.
  nlohmann::json v = {{"k", "m"}, {"x", std::numeric_limits<double>::infinity()}, {"y", 0.5}};
  auto r = decode_input_event(v);
  // Guards the dereference below, which needs a decoded record.
  ASSERT_TRUE(r);
  EXPECT_EQ(render(*r), "Move { x: inf, y: 0.5 }");
}

TEST(InputEventDecode, UnknownTagIsQuotedWithEscapes) {
  // The parser resolves the escapes, so the tag holds a real quote and a real line break. The
  // refusal has to escape them again, which also keeps the message on one line.
  auto r = decode_input_event(nlohmann::json::parse(R"({"k":"a\"b\n"})"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find(R"(variante sconosciuta "a\"b\n")"), std::string::npos) << r.error();
}

TEST(InputEventDecode, AnyParsedValueGivesARecordOrARefusal) {
  // Every cut and every byte change of well-formed events that still parses,
  // and deep nesting.
  std::vector<std::string> inputs;
  for (const auto& c : kDecodeCases) {
    const std::string wire = c.wire;
    // The bound includes the full length, so the unchanged text of each row is among the inputs,
    // as is the empty string. A 4-byte row such as null gives 5 cuts here and 40 changed copies
    // below.
    for (size_t cut = 0; cut <= wire.size(); ++cut) inputs.push_back(wire.substr(0, cut));
    for (size_t at = 0; at < wire.size(); ++at)
      for (unsigned char b : {0x00, 0x22, 0x30, 0x5C, 0x5D, 0x7B, 0x7D, 0x80, 0xC3, 0xFF}) {
        // A fresh copy each time, so a changed input differs from its row in at most one byte.
        std::string changed = wire;
        changed[at] = static_cast<char>(b);
        inputs.push_back(changed);
      }
  }
  // Has to stay the last input, because the final check takes it from inputs.back(). The nesting
  // sits in an extra member, which the decoder ignores.
  inputs.push_back(R"({"k":"m","x":0,"y":0,"deep":)" + std::string(100000, '[') +
                   std::string(100000, ']') + "}");
  size_t parsed = 0;
  for (const auto& input : inputs) {
    // With exceptions turned off, text that does not parse comes back as a discarded value, which
    // the next line skips.
    const auto value = nlohmann::json::parse(input, nullptr, false);
    if (value.is_discarded()) continue;
    ++parsed;
    auto r = decode_input_event(value);
    // Either result is fine for an altered input, but a refusal has to say something.
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
  // The uncut rows alone account for one parsed value each, so a greater count shows that some
  // altered inputs reached the decoder too.
  EXPECT_GT(parsed, std::size(kDecodeCases));
  // Parsing with exceptions on makes the test fail if the deep input is malformed, instead of
  // passing over it as the loop would.
  EXPECT_TRUE(decode_input_event(nlohmann::json::parse(inputs.back())));
}

TEST(InputEventRender, Table) {
  // Floats take the shortest digits that read back to the same value, with .0 added to whole
  // numbers. The exponent form starts below 1e-4 and at 1e16: 0.0001 and 9999999999999998.0 are
  // written out, while 1e-5 and 1e16 are not. Negative zero keeps its sign. Strings are quoted
  // with escapes, but a Text shows only its size in bytes, so "è" counts as 2.
  const std::pair<InputEvent, const char*> cases[] = {
      {ev::Move{0.5, 1.0}, "Move { x: 0.5, y: 1.0 }"},
      {ev::Move{0.0, -0.0}, "Move { x: 0.0, y: -0.0 }"},
      {ev::Move{1e-5, 1e16}, "Move { x: 1e-5, y: 1e16 }"},
      {ev::Move{0.0001, 9999999999999998.0}, "Move { x: 0.0001, y: 9999999999999998.0 }"},
      {ev::Move{0.1 + 0.2, -2}, "Move { x: 0.30000000000000004, y: -2.0 }"},
      {ev::Move{1.5e-7, -1.25e20}, "Move { x: 1.5e-7, y: -1.25e20 }"},
      {ev::Move{123456.789, 5e-324}, "Move { x: 123456.789, y: 5e-324 }"},
      {ev::Move{std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity()},
       "Move { x: NaN, y: -inf }"},
      {ev::Down{"l", 0.5, 0.25}, R"(Down { b: "l", x: 0.5, y: 0.25 })"},
      {ev::Up{"l", std::nullopt, std::nullopt}, R"(Up { b: "l", x: None, y: None })"},
      {ev::Up{"r", 0.5, std::nullopt}, R"(Up { b: "r", x: Some(0.5), y: None })"},
      {ev::Wheel{-3, 10}, "Wheel { dx: -3, dy: 10 }"},
      {ev::Key{"Enter", true}, R"(Key { key: "Enter", down: true })"},
      {ev::Key{"a\"b\\c\n\t\x01", false}, R"(Key { key: "a\"b\\c\n\t\u{1}", down: false })"},
      {ev::Text{"password123"}, "Text { s: <11 byte> }"},
      {ev::Text{"è"}, "Text { s: <2 byte> }"},
      {ev::Text{""}, "Text { s: <0 byte> }"},
      {ev::Reset{}, "Reset"},
  };
  for (const auto& [event, expected] : cases) EXPECT_EQ(render(event), expected);
}

TEST(InputEventRender, FloatsReadBackToTheSameValue) {
  // "Move { x: " is 10 characters long, so substr(10) starts at the number, and stod stops at the
  // comma after it. The comparison is exact, without a tolerance, because a single lost digit is
  // the error looked for. The values 1e-4 and 9.999999999999999e-5 lie on either side of the
  // switch to exponent form.
  for (double v : {0.1, 1.0 / 3.0, 2.0 / 3.0, 0.7071067811865476, 1e-4, 9.999999999999999e-5,
                   1234567890123456.7, 1e15 + 0.5, 4.35, 0.000123})
    EXPECT_EQ(std::stod(render(ev::Move{v, 0}).substr(10)), v) << render(ev::Move{v, 0});
}

}  // namespace
}  // namespace veltra
