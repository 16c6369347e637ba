/*
 * Checks how one call from the page is read out of three newline-separated parts: a decimal id,
 * the command name as a JSON string, and the arguments as JSON. Failure has two levels. Without a
 * usable id there is no call at all; after that, the call comes back with an error text, and with
 * its command if that line was complete and readable. An empty error means success.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/call_payload.h"

namespace veltra::shell {
namespace {

/// {"event":{"k":"reset","z":[[…]]}} with the array nested `depth` levels.
std::string nested_call(size_t depth) {
  std::string args = R"({"event":{"k":"reset","z":)";
  // The innermost array stays empty, so the brackets alone set the depth: 3 gives "[[[]]]".
  args.append(depth, '[');
  args.append(depth, ']');
  args += "}}";
  return "7\n\"inject_input\"\n" + args;
}

TEST(CallPayload, NestingIsBoundedAtAnyDepth) {
  // The arguments object and the event take two levels, so 62 arrays fill the bound.
  struct Case {
    size_t arrays;
    bool accepted;
  };
  // 62 and 63 straddle the bound: 62 + 2 = 64 levels pass, 63 + 2 = 65 do not. The largest counts
  // would exhaust the stack of a reader that recursed once per level without a limit.
  for (const Case c : {Case{1, true}, Case{62, true}, Case{63, false}, Case{1000, false},
                       Case{10'000, false}, Case{100'000, false}, Case{200'000, false}}) {
    SCOPED_TRACE(c.arrays);
    const auto call = read_call_payload(nested_call(c.arrays));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->id, 7);
    EXPECT_EQ(call->command, "inject_input");
    if (c.accepted) {
      EXPECT_EQ(call->error, "");
      EXPECT_TRUE(call->args["event"]["z"].is_array());
    } else {
      EXPECT_EQ(call->error, "annidamento oltre 64 livelli");
      EXPECT_TRUE(call->args.is_null());
    }
  }
}

TEST(CallPayload, UnreadableArgumentsStillCarryTheIdAndCommand) {
  struct Case {
    const char* payload;
    const char* command;
    const char* error;  // the reason, or its start where a position follows
  };
  // The second newline separates two errors: with nothing after it, the arguments are unreadable
  // and the command is kept; without it the call is incomplete and the command stays empty,
  // legible or not.
  const Case cases[] = {
      // A lone surrogate, as the page's JSON.stringify writes it.
      {"3\n\"scrivi_appunti\"\n{\"testo\":\"a\\ud800b\"}", "scrivi_appunti",
       "JSON non leggibile al byte "},
      {"3\n\"file_apri\"\n{\"nome\":\"\\udc00\",\"byte\":1}", "file_apri",
       "JSON non leggibile al byte "},
      {"3\n\"frame_port\"\nundefined", "frame_port", "JSON non leggibile al byte "},
      {"3\n\"frame_port\"\n", "frame_port", "JSON non leggibile al byte "},
      {"3\n\"inject_input\"\n{\"event\":{\"k\":\"m\",\"x\":0.5,\"x\":0.1,\"y\":0}}", "inject_input",
       "un oggetto ripete il nome di un membro"},
      {"3\n\"set_capture_width\"\n{\"width\":1,\"width\":2}", "set_capture_width",
       "un oggetto ripete il nome di un membro"},
      // Found by the fuzz target: numbers beyond a double's range ended the host.
      {"3\n\"set_capture_width\"\n{\"width\":1e400}", "set_capture_width",
       "JSON con un numero fuori dall'intervallo rappresentabile"},
      {"3\n\"inject_input\"\n-2777770000E304763018308165", "inject_input",
       "JSON con un numero fuori dall'intervallo rappresentabile"},
      {"3\n1e400\n{}", "", "nome del comando non leggibile"},
      {"3\n\"\\ud800\"\n{}", "", "nome del comando non leggibile"},
      {"3\n[\"frame_port\"]\n{}", "", "nome del comando non leggibile"},
      {"3\n\"frame_port\"", "", "chiamata incompleta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto call = read_call_payload(c.payload);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->id, 3);
    EXPECT_EQ(call->command, c.command);
    EXPECT_TRUE(call->error.starts_with(c.error)) << call->error;
  }
}

TEST(CallPayload, ReadsAWellFormedCall) {
  // The same name in different objects is no repetition.
  const auto nested = read_call_payload(
      "1\n\"inject_input\"\n{\"event\":{\"k\":\"m\",\"x\":0,\"y\":0,\"z\":[{\"x\":1},{\"x\":2}]}}");
  ASSERT_TRUE(nested.has_value());
  EXPECT_EQ(nested->error, "");
  const auto call = read_call_payload("12\n\"file_pezzo\"\n{\"b64\":\"QUJD\"}");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->id, 12);
  EXPECT_EQ(call->command, "file_pezzo");
  EXPECT_EQ(call->error, "");
  // A list holding one pair that starts with a string becomes an object in nlohmann::json, here
  // {"b64":"QUJD"}; the base64 text must arrive undecoded.
  EXPECT_EQ(call->args, nlohmann::json({{"b64", "QUJD"}}));
}

TEST(CallPayload, WithoutAnIdThereIsNoCall) {
  // In turn: nothing, an empty id line, a letter, JSON without the line layout, and twenty nines,
  // which exceed even an unsigned 64-bit integer.
  for (const char* p : {"", "\n\"frame_port\"\n{}", "x\n\"frame_port\"\n{}", "{\"id\":1}",
                        "99999999999999999999\n\"frame_port\"\n{}"})
    EXPECT_FALSE(read_call_payload(p).has_value()) << p;
}

}  // namespace
}  // namespace veltra::shell
