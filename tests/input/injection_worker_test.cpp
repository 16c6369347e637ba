/*
 * Checks the path from an input event to the calls it makes on an injector: coordinates become
 * pixels and absolute units, key and button names become codes, and the worker carries out whole
 * events. The mapping tests call their functions directly. The WorkerTest cases send events to a
 * FakeInjector and compare the lines of its log, or the returned error text, with what is
 * expected. The last case goes through handle_event instead of carry_out, so it also covers the
 * control switch and the lines written for discarded events.
 */
#include "input/injection_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "common/absolute_axis.h"
#include "input/coordinate_mapping.h"
#include "input/fake_injector.h"
#include "input/key_table.h"
#include "support/captured_output.h"

namespace veltra::input {
namespace {

using ::testing::ElementsAre;
using testing::FakeInjector;
using testing::InjectorLog;
using ::testing::IsEmpty;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// run() empties the log before each event, so calls() shows the last event alone. A failure set
// with log->fail() outlives that clearing and applies to the runs that follow.
class WorkerTest : public ::testing::Test {
 protected:
  // Carries out one event on `space`; answers the reason or "ok".
  std::string run(const InputEvent& e, Rect space = {0, 0, 1920, 1080}) {
    log->clear();
    const Status s = carry_out(e, injector, space);
    return s ? "ok" : s.error();
  }

  // Declared before the injector because members are initialised in declaration order and the
  // injector is built from this pointer.
  std::shared_ptr<InjectorLog> log = std::make_shared<InjectorLog>();
  FakeInjector injector{log};
};

TEST(CoordinateMapping, Axis) {
  struct Case {
    double v;
    int32_t origin, size, expected;
  };
  // The offset is v clamped to 0..1, times size - 1, rounded, and only then added to the origin.
  // For 0.5 on 1280 pixels from -1280 that is 639.5, rounded to 640, hence -640; rounding the sum
  // -640.5 away from 0 would give -641. A size of 1 or less, or a v that is not finite (+infinity
  // included), answers the origin. A sum beyond int32_t stops at its maximum.
  const Case cases[] = {
      {0.0, 1920, 1920, 1920},
      {1.0, 1920, 1920, 3839},
      {1.5, 1920, 1920, 3839},
      {-0.2, 0, 1080, 0},
      {0.5, 0, 4, 2},
      {0.5, 0, 2, 1},  // halves away from 0
      {0.5, -1280, 1280, -640},
      {0.7, 100, 1, 100},
      {0.7, 100, 0, 100},
      {0.7, 100, -5, 100},
      {kNaN, 10, 100, 10},
      {kInf, 10, 100, 10},
      {-kInf, 10, 100, 10},
      {1.0, std::numeric_limits<int32_t>::max(), 100, std::numeric_limits<int32_t>::max()},
      {1.0, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() - 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_axis(c.v, c.origin, c.size), c.expected)
        << c.v << " on " << c.size << " from " << c.origin;
}

TEST(CoordinateMapping, WindowsAbsoluteUnitsLandOnEveryPixel) {
  // Windows puts absolute coordinate a on pixel floor(a * size / 65536).
  for (int32_t size : {1, 2, 3, 768, 1024, 1080, 1279, 1280, 1920, 3199, 3200, 7680, 16384}) {
    for (int32_t origin : {0, -1280, 1920}) {
      for (int32_t rel = 0; rel < size; ++rel) {
        const int64_t a = absolute_from_pixel(origin + rel, origin, size);
        ASSERT_GE(a, 0);
        ASSERT_LE(a, 65535);
        // Integer division floors here because a is not negative, as asserted above. Pixel 0 of
        // 1920 with a = 17 gives 32640 / 65536 = 0.
        ASSERT_EQ(a * size / 65536, rel) << "pixel " << rel << " of " << size;
      }
    }
  }
  // Outside the desktop: its nearest edge.
  EXPECT_EQ(absolute_from_pixel(-1281, -1280, 3200), absolute_from_pixel(-1280, -1280, 3200));
  EXPECT_EQ(absolute_from_pixel(5000, 0, 1920), absolute_from_pixel(1919, 0, 1920));
  // The unit is taken at the pixel's centre: 0.5 * 65536 / 1920 = 17.07, cut to 17, for the first
  // pixel, and 1919.5 * 65536 / 1920 = 65518.9, cut to 65518, for the last.
  EXPECT_EQ(absolute_from_pixel(std::numeric_limits<int32_t>::min(), 0, 1920), 17);
  EXPECT_EQ(absolute_from_pixel(std::numeric_limits<int32_t>::max(), 0, 1920), 65518);
  EXPECT_EQ(absolute_from_pixel(7, 0, 0), 32768);  // a desktop that cannot be read
}

TEST(KeyTable, Names) {
  using platform::vk::kLWin;
  using platform::vk::kReturn;
  using platform::vk::kRMenu;
  using platform::vk::kShift;
  // Names match whole and by case, and Key or Digit needs exactly one valid UTF-8 character after
  // it. ASCII capitals after Key are lowered, so KeyZ gives z, while KeyÈ and DigitA keep their
  // capitals. Right Shift shares the plain Shift code, but right Alt has its own.
  const std::pair<const char*, std::optional<KeyTarget>> cases[] = {
      {"Enter", VirtualKey{kReturn}},
      {"NumpadEnter", VirtualKey{kReturn}},
      {"ShiftRight", VirtualKey{kShift}},
      {"AltRight", VirtualKey{kRMenu}},
      {"AltLeft", VirtualKey{platform::vk::kMenu}},
      {"MetaRight", VirtualKey{kLWin}},
      {"ArrowLeft", VirtualKey{platform::vk::kLeft}},
      {"PageDown", VirtualKey{platform::vk::kNext}},
      {"KeyZ", U'z'},
      {"Keyz", U'z'},
      {"KeyA", U'a'},
      {"Digit7", U'7'},
      {"Key;", U';'},
      {"Keyè", U'è'},
      {"KeyÈ", U'È'},
      {"DigitA", U'A'},
      {"enter", std::nullopt},
      {"F5", std::nullopt},
      {"Insert", std::nullopt},
      {"Numpad1", std::nullopt},
      {"Minus", std::nullopt},
      {"Key", std::nullopt},
      {"KeyAB", std::nullopt},
      {"Digit", std::nullopt},
      {"Digit10", std::nullopt},
      {"Key\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(map_key(name), expected) << name;
}

TEST(KeyTable, Buttons) {
  EXPECT_EQ(*map_button("l"), platform::MouseButton::kLeft);
  EXPECT_EQ(*map_button("m"), platform::MouseButton::kMiddle);
  EXPECT_EQ(*map_button("r"), platform::MouseButton::kRight);
  for (const char* name : {"L", "left", "", "x"}) {
    auto b = map_button(name);
    // Stops the test before error() is read from a result that holds a button.
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), std::string("bottone sconosciuto: ") + name);
  }
}

TEST_F(WorkerTest, PositionedEventsMapOntoTheSpace) {
  const Rect right{1920, 0, 1920, 1080};
  EXPECT_EQ(run(ev::Move{1.0, 1.0}, right), "ok");
  EXPECT_THAT(log->calls(), ElementsAre("move 3839 1079"));
  run(ev::Move{1.5, -3}, right);
  EXPECT_THAT(log->calls(), ElementsAre("move 3839 0"));
  run(ev::Move{0.3, 0.9}, Rect{640, 480, 1, 1});
  EXPECT_THAT(log->calls(), ElementsAre("move 640 480"));

  // The move comes first so that the press lands at the event's place: 0.5 * 1919 = 959.5 rounds
  // to 960, and 0.5 * 1079 = 539.5 to 540.
  EXPECT_EQ(run(ev::Down{"l", 0.5, 0.5}), "ok");
  EXPECT_THAT(log->calls(), ElementsAre("move 960 540", "button l down"));
  EXPECT_EQ(run(ev::Up{"r", 0.0, 1.0}), "ok");
  EXPECT_THAT(log->calls(), ElementsAre("move 0 1079", "button r up"));
  // Up without both coordinates releases where the pointer is.
  EXPECT_EQ(run(ev::Up{"l", 0.5, std::nullopt}), "ok");
  EXPECT_THAT(log->calls(), ElementsAre("button l up"));
  EXPECT_EQ(run(ev::Up{"m", std::nullopt, std::nullopt}), "ok");
  EXPECT_THAT(log->calls(), ElementsAre("button m up"));
}

TEST_F(WorkerTest, EachStepRunsOnlyAfterTheOneBefore) {
  EXPECT_EQ(run(ev::Down{"x", 0.5, 0.5}), "bottone sconosciuto: x");
  EXPECT_THAT(log->calls(), ElementsAre("move 960 540"));  // moved, nothing pressed

  // The fake records a call even when it fails it, so the move still shows in the log; the absent
  // button line proves that the press was withheld.
  log->fail("move", "SendInput non ha inviato l'evento");
  EXPECT_EQ(run(ev::Down{"l", 0.5, 0.5}), "SendInput non ha inviato l'evento");
  EXPECT_THAT(log->calls(), ElementsAre("move 960 540"));
  EXPECT_EQ(run(ev::Up{"l", std::nullopt, std::nullopt}), "ok");  // no move, no failure
}

TEST_F(WorkerTest, Wheel) {
  EXPECT_EQ(run(ev::Wheel{0, 50}), "ok");
  EXPECT_THAT(log->calls(), ElementsAre("scroll v 10"));
  run(ev::Wheel{-3, 0});
  EXPECT_THAT(log->calls(), ElementsAre("scroll h -3"));
  // Each axis is held to -10..10 on its own, and the vertical turn is sent before the horizontal
  // one.
  run(ev::Wheel{std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()});
  EXPECT_THAT(log->calls(), ElementsAre("scroll v 10", "scroll h -10"));
  run(ev::Wheel{0, 0});
  EXPECT_THAT(log->calls(), IsEmpty());

  log->fail("scroll", "rifiutato");
  EXPECT_EQ(run(ev::Wheel{2, 1}), "rifiutato");
  EXPECT_THAT(log->calls(), ElementsAre("scroll v 1"));  // the horizontal turn is skipped
}

TEST_F(WorkerTest, Keys) {
  EXPECT_EQ(run(ev::Key{"Enter", true}), "ok");
  EXPECT_THAT(log->calls(), ElementsAre("vk 0x0D down"));
  run(ev::Key{"AltRight", false});
  EXPECT_THAT(log->calls(), ElementsAre("vk 0xA5 up"));
  run(ev::Key{"KeyZ", true});
  EXPECT_THAT(log->calls(), ElementsAre("char z down"));
  run(ev::Key{"Keyz", false});
  EXPECT_THAT(log->calls(), ElementsAre("char z up"));
  EXPECT_EQ(run(ev::Key{"F5", true}), "tasto non mappato: F5");
  EXPECT_THAT(log->calls(), IsEmpty());
}

TEST_F(WorkerTest, Text) {
  EXPECT_EQ(run(ev::Text{std::string(256, 'a')}), "ok");
  EXPECT_THAT(log->calls(), ElementsAre("text " + std::string(256, 'a')));
  EXPECT_EQ(run(ev::Text{std::string(257, 'a')}), "testo troppo lungo");
  std::string euros;
  for (int i = 0; i < 86; ++i) euros += "€";  // 258 bytes, 86 characters
  EXPECT_EQ(run(ev::Text{euros}), "testo troppo lungo");
  // Dropping one whole 3-byte character leaves 255 bytes, within the limit of 256, which counts
  // bytes and not characters.
  EXPECT_EQ(run(ev::Text{euros.substr(3)}), "ok");
  EXPECT_EQ(run(ev::Text{""}), "ok");
  EXPECT_THAT(log->calls(), IsEmpty());
  // The explicit length keeps the NUL and the b; built from the bare literal, the string would end
  // after the a.
  EXPECT_EQ(run(ev::Text{std::string("a\0b", 3)}), "il testo contiene un carattere NUL");
  EXPECT_THAT(log->calls(), IsEmpty());
}

TEST_F(WorkerTest, ResetReleasesEverythingInOrder) {
  log->fail("button", "rifiutato");  // failures do not stop the reset
  log->fail("vk", "rifiutato");
  EXPECT_EQ(run(ev::Reset{}), "ok");
  std::vector<std::string> expected = {
      "button l up", "button m up", "button r up", "vk 0x10 up", "vk 0x11 up", "vk 0x12 up",
      "vk 0xA5 up",  "vk 0x5B up",  "vk 0x0D up",  "vk 0x08 up", "vk 0x09 up", "vk 0x1B up",
      "vk 0x2E up",  "vk 0x20 up",  "vk 0x24 up",  "vk 0x23 up", "vk 0x21 up", "vk 0x22 up",
      "vk 0x26 up",  "vk 0x28 up",  "vk 0x25 up",  "vk 0x27 up"};
  for (char c = 'a'; c <= 'z'; ++c) expected.push_back(std::string("char ") + c + " up");
  for (char c = '0'; c <= '9'; ++c) expected.push_back(std::string("char ") + c + " up");
  // Comes last and covers keys outside the fixed lists above, such as the ; that the name "Key;"
  // can press.
  expected.push_back("release held");
  EXPECT_EQ(log->calls(), expected);
}

TEST_F(WorkerTest, GateAndDiagnosticLines) {
  HostState state;
  set_coordinate_space(state.coordinate_space, 0, 0, 100, 100);
  // Descriptor 2 is stderr. Capturing starts before the first event, so the comparison at the end
  // also proves that events dropped with control off wrote nothing.
  veltra::testing::CapturedOutput err(2);

  // Control off: events vanish without a trace; Reset still runs.
  handle_event(ev::Move{0.5, 0.5}, injector, state);
  // An unmapped key would leave a diagnostic line if it got past the switch.
  handle_event(ev::Key{"F5", true}, injector, state);
  EXPECT_THAT(log->calls(), IsEmpty());
  handle_event(ev::Reset{}, injector, state);
  EXPECT_EQ(log->calls().front(), "button l up");
  log->clear();

  state.control_enabled = true;
  // 0.5 * 99 = 49.5 rounds to 50 on the 100-pixel space set above.
  handle_event(ev::Move{0.5, 0.5}, injector, state);
  EXPECT_THAT(log->calls(), ElementsAre("move 50 50"));
  handle_event(ev::Down{"x", 0.5, 0.25}, injector, state);
  handle_event(ev::Key{"F5", true}, injector, state);
  // 300 bytes exceed the limit, and the line gives only their number, so typed text stays out of
  // the diagnostics.
  handle_event(ev::Text{std::string(200, 'p') + std::string(100, 'w')}, injector, state);
  EXPECT_EQ(err.text(),
            "[input] evento scartato Down { b: \"x\", x: 0.5, y: 0.25 }: bottone sconosciuto: x\n"
            "[input] evento scartato Key { key: \"F5\", down: true }: tasto non mappato: F5\n"
            "[input] evento scartato Text { s: <300 byte> }: testo troppo lungo\n");
}

}  // namespace
}  // namespace veltra::input
