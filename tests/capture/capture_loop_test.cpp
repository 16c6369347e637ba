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
    return stream_frames(sink, monitors, grabber, CaptureCells{sharing, width, space}, clock,
                         settings);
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
  StreamSettings settings;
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

// A still screen: each period is grabbed, but only some grabs go out. The loop
// runs until `until` on the test clock; `at` steers it from the clock's sleeps.
class StillScreenTest : public CaptureLoopTest {
 protected:
  StillScreenTest() {
    grabber.still = true;
    sink.on_message = [this](FakeSink& s) {
      if (!s.messages.back().text) sent_at.push_back(ms(clock.t));
    };
  }

  static int64_t ms(LoopClock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  }

  void run_until(int64_t until, std::function<void(int64_t now)> at = {}) {
    clock.on_sleep = [this, until, at](FakeClock& c) {
      if (at) at(ms(c.t));
      if (ms(c.t) >= until) sink.gone_reason = "fine della prova";
    };
    EXPECT_EQ(run(), "fine della prova");
  }

  std::vector<int64_t> sent_at;  // when each picture went out, in ms
};

TEST_F(StillScreenTest, SendsItsFirstPictureOnceMoreThenOnlyAtEachRefresh) {
  run_until(6500);
  // Periods start every 83 ms; the refresh goes out at the first period that
  // starts 2 s or more after the last picture.
  EXPECT_EQ(sent_at, (std::vector<int64_t>{0, 83, 2158, 4233, 6308}));
  EXPECT_EQ(sink.texts().size(), 1u);
  // The screen is still looked at every period.
  EXPECT_EQ(grabber.asked.size(), 79u);
  // The pictures are all the same picture.
  for (const auto& m : sink.messages) {
    if (!m.text) {
      EXPECT_EQ(m.data, sink.messages[1].data);
    }
  }
}

TEST_F(StillScreenTest, AChangeGoesOutAtTheNextPeriodAndANewSizeAtOnce) {
  // The screen changes at 3.0 s and the width asked for at 4.0 s; each goes
  // out at the first period after it, then once more for the change only.
  run_until(5000, [this](int64_t now) {
    if (now >= 3000) grabber.shade = 40;
    if (now >= 4000) width = 1024;
  });
  EXPECT_EQ(sent_at, (std::vector<int64_t>{0, 83, 2158, 3071, 3154, 4067}));
  EXPECT_EQ(sink.texts().back(), R"({"type":"meta","w":1024,"h":576,"fps":12})");
  std::vector<std::string> pictures;
  for (const auto& m : sink.messages) {
    if (!m.text) pictures.push_back(m.data);
  }
  EXPECT_EQ(pictures[2], pictures[0]);
  EXPECT_NE(pictures[3], pictures[2]);
  EXPECT_EQ(pictures[4], pictures[3]);
  const auto changed = testing::decode_jpeg(
      {reinterpret_cast<const uint8_t*>(pictures[3].data()), pictures[3].size()});
  ASSERT_TRUE(changed.has_value());
}

TEST_F(StillScreenTest, SendsEveryPeriodWhenTheRefreshIsZeroAndAfterEachPause) {
  settings.refresh = std::chrono::milliseconds(0);
  run_until(1000);
  EXPECT_EQ(sent_at.size(), 13u);  // 0, 83, ..., 996

  // Skipping again: switching sharing off and on sends the still screen at once.
  settings = StreamSettings{};
  sent_at.clear();
  sink = FakeSink{};
  sink.on_message = [this](FakeSink& s) {
    if (!s.messages.back().text) sent_at.push_back(ms(clock.t));
  };
  clock.t = {};
  run_until(1500, [this](int64_t now) { sharing = !(now >= 500 && now < 700); });
  // 0, 83 (settling); seen off at 581, polled again at 781: on, and sent.
  EXPECT_EQ(sent_at, (std::vector<int64_t>{0, 83, 781, 864}));
}

}  // namespace
}  // namespace veltra::capture
