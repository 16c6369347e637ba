#include "capture/capture_loop.h"

#include <gtest/gtest.h>

#include "capture/frame_size.h"
#include "fakes.h"
#include "jpeg_decode.h"
#include "support/captured_output.h"

namespace veltra::capture {
namespace {

using namespace std::chrono_literals;
using platform::MonitorInfo;
using testing::FakeClock;
using testing::FakeGrabber;
using testing::FakeMonitors;
using testing::FakeSink;

const MonitorInfo kLeft{7, -1280, 0, 1280, 1024, "Unknown Monitor 7", false};
const MonitorInfo kPrimary{8, 0, 0, 1920, 1080, "Unknown Monitor 8", true};

class CaptureLoopTest : public ::testing::Test {
 protected:
  CaptureLoopTest() { monitors.monitors = {kLeft, kPrimary}; }

  std::string run() {
    return stream_frames(sink, monitors, grabber, CaptureCells{sharing, width, space}, clock);
  }
  // Stops the loop by failing the write that follows message number n.
  void stop_after_messages(size_t n) { sink.fail_after = n; }

  std::atomic<bool> sharing{true};
  std::atomic<uint32_t> width{kDefaultCaptureWidth};
  CoordinateSpace space;
  FakeMonitors monitors;
  FakeGrabber grabber;
  FakeSink sink;
  FakeClock clock;
};

TEST_F(CaptureLoopTest, StreamsThePrimaryMonitorAt1280WideAfterOneMeta) {
  stop_after_messages(4);
  ::veltra::testing::CapturedOutput out(1);
  EXPECT_EQ(run(), "connessione chiusa dal test");
  EXPECT_EQ(out.text(),
            "[capture] WebView autorizzata\n"
            "[capture] monitor rilevati: 2\n"
            "[input] spazio coordinate: 1920x1080 @ (0,0)\n"
            "[capture] sorgente 1280x720\n");
  ASSERT_EQ(sink.messages.size(), 4u);
  EXPECT_TRUE(sink.messages[0].text);
  EXPECT_EQ(sink.messages[0].data, R"({"type":"meta","w":1280,"h":720,"fps":12})");
  for (size_t i = 1; i < 4; ++i) {
    ASSERT_FALSE(sink.messages[i].text);
    const auto& data = sink.messages[i].data;
    const auto d =
        testing::decode_jpeg({reinterpret_cast<const uint8_t*>(data.data()), data.size()});
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->width, 1280u);
    EXPECT_EQ(d->height, 720u);
  }
  for (const auto& r : grabber.asked) {
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.width, 1920u);
  }
  // Work takes no time on this clock, so each frame sleeps out the whole interval.
  EXPECT_EQ(clock.sleeps,
            (std::vector<LoopClock::duration>{kFrameInterval, kFrameInterval, kFrameInterval}));
}

TEST_F(CaptureLoopTest, AnnouncesEachNewSizeOnceBeforeItsPicture) {
  // After picture n, capture_width becomes widths[n].
  const std::vector<uint32_t> widths = {1280, 1024, 1024, 0, 0, 3000};
  sink.on_message = [&](FakeSink& s) {
    const size_t pictures = s.pictures();
    if (!s.messages.back().text && pictures < widths.size()) width = widths[pictures];
  };
  stop_after_messages(12);
  EXPECT_EQ(run(), "connessione chiusa dal test");
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{
                              R"({"type":"meta","w":1280,"h":720,"fps":12})",
                              R"({"type":"meta","w":1024,"h":576,"fps":12})",
                              R"({"type":"meta","w":1920,"h":1080,"fps":12})",
                          }));
  // 1280 | 1024 (new) 1024 | 0 = 1920 native (new) 1920 | 3000 = capped, 1920 kept ...
  std::string kinds;
  for (const auto& m : sink.messages) kinds += m.text ? 'm' : 'p';
  EXPECT_EQ(kinds, "mpmppmpppppp");
}

TEST_F(CaptureLoopTest, SendsNothingWhileSharingIsOffAndResumesWithoutANewMeta) {
  sharing = false;
  int idle_polls = 0;
  clock.on_sleep = [&](FakeClock& c) {
    if (c.sleeps.back() == LoopClock::duration(kIdlePoll) && ++idle_polls % 3 == 0) sharing = true;
  };
  sink.on_message = [&](FakeSink& s) {
    if (s.pictures() == 1 && !s.messages.back().text) sharing = false;
  };
  stop_after_messages(3);
  EXPECT_EQ(run(), "connessione chiusa dal test");
  std::string kinds;
  for (const auto& m : sink.messages) kinds += m.text ? 'm' : 'p';
  EXPECT_EQ(kinds, "mpp");
  EXPECT_EQ(idle_polls, 6);
  // Three idle polls before the first picture, then a frame's pacing, then three more.
  ASSERT_GE(clock.sleeps.size(), 7u);
  for (size_t i : {0, 1, 2, 4, 5, 6}) EXPECT_EQ(clock.sleeps[i], LoopClock::duration(kIdlePoll));
  EXPECT_EQ(clock.sleeps[3], LoopClock::duration(kFrameInterval));
}

TEST_F(CaptureLoopTest, EndsAsSoonAsTheConsumerHasGoneWhateverTheSharingSwitchSays) {
  // Gone while sharing is off: nothing would ever be written, yet the loop
  // ends at its next turn rather than waiting for sharing to come back.
  sharing = false;
  clock.on_sleep = [&](FakeClock& c) {
    if (c.sleeps.size() == 2) sink.gone_reason = "chiusa dal consumatore (codice 1000)";
  };
  EXPECT_EQ(run(), "chiusa dal consumatore (codice 1000)");
  EXPECT_TRUE(sink.messages.empty());
  EXPECT_EQ(clock.sleeps.size(), 2u);

  // Gone while streaming: no further capture or write after the current frame.
  sharing = true;
  sink = FakeSink{};
  clock.sleeps.clear();
  clock.on_sleep = nullptr;
  sink.on_message = [](FakeSink& s) {
    if (s.pictures() == 2) s.gone_reason = "connessione chiusa dal consumatore";
  };
  EXPECT_EQ(run(), "connessione chiusa dal consumatore");
  EXPECT_EQ(sink.pictures(), 2u);
}

TEST_F(CaptureLoopTest, ALostMonitorIsRetriedEvery250msWithoutEndingTheConnection) {
  monitors.describe_error = "monitor staccato";
  int pauses = 0;
  clock.on_sleep = [&](FakeClock&) {
    if (++pauses == 3) monitors.describe_error.clear();
  };
  stop_after_messages(2);
  ::veltra::testing::CapturedOutput err(2);
  EXPECT_EQ(run(), "connessione chiusa dal test");
  EXPECT_EQ(err.text(),
            "[capture] geometria monitor non leggibile: monitor staccato\n"
            "[capture] frame perso: monitor staccato\n"
            "[capture] frame perso: monitor staccato\n"
            "[capture] frame perso: monitor staccato\n");
  EXPECT_EQ(clock.sleeps, (std::vector<LoopClock::duration>{kFailurePause, kFailurePause,
                                                            kFailurePause, kFrameInterval}));
  EXPECT_EQ(load(space), (Rect{}));  // the geometry was never read at the start

  // A screen copy that fails is retried the same way.
  grabber.error = "copia fallita";
  monitors.describe_error.clear();
  sink = FakeSink{};
  stop_after_messages(2);
  pauses = 0;
  clock.sleeps.clear();
  clock.on_sleep = [&](FakeClock&) {
    if (++pauses == 2) grabber.error.clear();
  };
  ::veltra::testing::CapturedOutput err2(2);
  EXPECT_EQ(run(), "connessione chiusa dal test");
  EXPECT_EQ(err2.text(),
            "[capture] frame perso: copia fallita\n[capture] frame perso: copia fallita\n");
  EXPECT_EQ(sink.messages.size(), 2u);
}

TEST_F(CaptureLoopTest, EndsWhenTheListingFailsOrFindsNothing) {
  monitors.list_error = "display X non raggiungibile";
  EXPECT_EQ(run(), "display X non raggiungibile");
  monitors.list_error.clear();
  monitors.monitors.clear();
  ::veltra::testing::CapturedOutput out(1);
  EXPECT_EQ(run(), "nessun monitor rilevato");
  EXPECT_EQ(out.text(), "[capture] WebView autorizzata\n[capture] monitor rilevati: 0\n");
  EXPECT_TRUE(sink.messages.empty());
}

TEST_F(CaptureLoopTest, WithoutAPrimaryTheFirstMonitorIsCaptured) {
  monitors.monitors = {kLeft, MonitorInfo{9, 1280, 0, 800, 600, "", false}};
  stop_after_messages(2);
  run();
  ASSERT_FALSE(grabber.asked.empty());
  EXPECT_EQ(grabber.asked[0].left, -1280);
  EXPECT_EQ(grabber.asked[0].width, 1280u);
  EXPECT_EQ(load(space), (Rect{-1280, 0, 1280, 1024}));
  EXPECT_EQ(sink.messages[0].data, R"({"type":"meta","w":1280,"h":1024,"fps":12})");
}

TEST_F(CaptureLoopTest, ReportsTheRateAboutEveryFiveSeconds) {
  // 62 pictures fill the first period (the first at 0 s, the 62nd at 5.063 s);
  // the second period then holds 61 pictures over 5.063 s. A small screen
  // keeps the 124 pictures quick under the sanitizers.
  monitors.monitors = {MonitorInfo{8, 0, 0, 320, 180, "Unknown Monitor 8", true}};
  stop_after_messages(1 + 62 + 61);
  ::veltra::testing::CapturedOutput out(1);
  run();
  const std::string text = out.text();
  const size_t kib = sink.messages.back().data.size() / 1024;
  EXPECT_NE(text.find("[capture] 12.2 fps, "), std::string::npos) << text;
  EXPECT_NE(text.find("[capture] 12.0 fps, " + std::to_string(kib) + " KiB/frame\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace veltra::capture
