// The X11 backend against a real server with two monitors: a private Xorg with
// the dummy driver, laid out with xrandr.
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstring>

#include "capture/capture_loop.h"
#include "capture/jpeg_encoder.h"
#include "capture/monitor_selection.h"
#include "fakes.h"
#include "jpeg_decode.h"
#include "platform/monitors.h"
#include "platform/screen_grabber.h"
#include "private_xorg.h"
#include "support/captured_output.h"

namespace veltra::capture {
namespace {

using platform::MonitorInfo;

// Drawing on the root window of the test's server.
class Painter {
 public:
  // Opens a connection of its own, separate from the one the code under test uses. The server does
  // not order requests between connections, so drawing needs sync() before a grab.
  explicit Painter(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    gc_ = xcb_generate_id(c_);
    // The zero mask leaves the graphics context at its defaults; fill() sets the colour when it
    // draws.
    xcb_create_gc(c_, gc_, screen_->root, 0, nullptr);
  }
  // Disconnecting also lets the server release the graphics context, so it is not freed
  // separately.
  ~Painter() { xcb_disconnect(c_); }

  // Fills a rectangle, in root coordinates, with 0xRRGGBB.
  void fill(int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t rgb) {
    // Requests on one connection run in order, so the new colour applies to the fill after it. The
    // value goes in as a raw pixel, which matches 0xRRGGBB only if the root visual keeps red,
    // green and blue in that order, eight bits each.
    xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t r{x, y, w, h};
    xcb_poly_fill_rectangle(c_, screen_->root, gc_, 1, &r);
  }
  void warp_pointer(int16_t x, int16_t y) {
    xcb_warp_pointer(c_, XCB_NONE, screen_->root, 0, 0, 0, 0, x, y);
  }
  // Waits until the server has carried out everything sent so far.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // Gives an output an EDID whose monitor descriptor carries `name`.
  bool set_edid_name(const std::string& output_name, const std::string& name) {
    const xcb_randr_output_t output = find_output(output_name);
    if (output == XCB_NONE) return false;
    uint8_t edid[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // Descriptors are 18 bytes long and start at byte 54, so this one begins at byte 72.
    uint8_t* d = edid + 54 + 18;  // the second descriptor
    d[3] = 0xFC;
    // The name field is 13 bytes, from d[5] to d[17]. A shorter name ends with a newline and is
    // padded with spaces; a longer one is cut. "VELTRA PROVA" has 12 characters, so its newline
    // lands in the last byte, d[17].
    std::memset(d + 5, ' ', 13);
    std::memcpy(d + 5, name.data(), std::min<size_t>(name.size(), 13));
    if (name.size() < 13) d[5 + name.size()] = 0x0A;
    // The 0 asks the server to create the atom if it does not know the name yet.
    auto* atom = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 4, "EDID"), nullptr);
    if (atom == nullptr) return false;
    // The check waits for the server's answer, so once this returns true the property is in place
    // and a listing made over another connection can see it. No error object means success.
    xcb_generic_error_t* e = xcb_request_check(
        c_, xcb_randr_change_output_property_checked(c_, output, atom->atom, XCB_ATOM_INTEGER, 8,
                                                     XCB_PROP_MODE_REPLACE, 128, edid));
    std::free(atom);
    std::free(e);
    return e == nullptr;
  }

 private:
  // Returns XCB_NONE when the resources cannot be read or no output has the name. An output whose
  // details cannot be read is passed over.
  xcb_randr_output_t find_output(const std::string& wanted) {
    auto* res = xcb_randr_get_screen_resources_current_reply(
        c_, xcb_randr_get_screen_resources_current(c_, screen_->root), nullptr);
    if (res == nullptr) return XCB_NONE;
    xcb_randr_output_t found = XCB_NONE;
    const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res);
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(res); ++i) {
      auto* info = xcb_randr_get_output_info_reply(
          c_, xcb_randr_get_output_info(c_, outputs[i], XCB_CURRENT_TIME), nullptr);
      if (info == nullptr) continue;
      // The name in the reply has no terminator, so its length must be given. The string is a copy
      // and does not depend on info, which is freed below.
      const std::string name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                             xcb_randr_get_output_info_name_length(info));
      if (name == wanted) found = outputs[i];
      std::free(info);
    }
    std::free(res);
    return found;
  }

  xcb_connection_t* c_;
  xcb_screen_t* screen_;
  xcb_gcontext_t gc_;
};

class CaptureTwoMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xorg.running()) GTEST_SKIP() << "no Xorg with the dummy driver could be started";
  }
  // DUMMY1 at the given mode, left of the primary DUMMY0 (1920x1080).
  void add_left_monitor(const std::string& mode) {
    // xrandr accepts a mode on an output only after it has been added there, so this step comes
    // first.
    ASSERT_TRUE(xorg.xrandr("--addmode DUMMY1 " + mode));
    ASSERT_TRUE(xorg.xrandr("--output DUMMY1 --mode " + mode + " --left-of DUMMY0"));
    ASSERT_TRUE(xorg.xrandr("--output DUMMY0 --primary"));
  }
  // The listed monitors: the primary one first, then the one left of it.
  std::pair<MonitorInfo, MonitorInfo> primary_and_left(const std::vector<MonitorInfo>& list) {
    // Non-fatal on purpose of the return type: a fatal assertion can only be used in a function
    // returning void. A list of another length gives two empty monitors, so the caller's checks
    // fail without reading past the list.
    EXPECT_EQ(list.size(), 2u);
    if (list.size() != 2) return {};
    return list[0].primary ? std::pair{list[0], list[1]} : std::pair{list[1], list[0]};
  }

  // Members are built from top to bottom and destroyed in reverse, so the server object exists
  // before Create() runs and outlives the monitor source. Each test gets its own server, and a
  // layout made by one does not reach the next.
  testing::PrivateXorg xorg{VELTRA_CAPTURE_XORG_CONF};
  std::unique_ptr<platform::MonitorSource> monitors = platform::MonitorSource::Create();
  CoordinateSpace space;
};

TEST_F(CaptureTwoMonitorTest, TwinMonitorsAreHandedBackAndPickedByIndex) {
  add_left_monitor("1920x1080");
  auto list = monitors->list();
  ASSERT_TRUE(list) << list.error();
  const auto [primary, left] = primary_and_left(*list);
  EXPECT_EQ(primary.x, 0);
  EXPECT_EQ(primary.y, 0);
  EXPECT_FALSE(left.primary);
  // Positions are relative to the primary monitor, not the root window. The left monitor starts at
  // root column 0 but is listed at -1920.
  EXPECT_EQ(left.x, -1920);
  EXPECT_EQ(left.width, 1920u);
  // No EDID on the dummy outputs: the fallback name from the handle.
  EXPECT_EQ(left.name, "Unknown Monitor " + std::to_string(left.handle));

  // With two monitors of this size nothing is chosen. Both are offered in listing order, so a
  // candidate's place here equals the index that use_monitor_at takes.
  const CommandResult twins = use_monitor_for_size(*monitors, space, 1920, 1080);
  ASSERT_TRUE(twins.ok) << twins.value.dump();
  EXPECT_TRUE(twins.value["scelto"].is_null());
  ASSERT_EQ(twins.value["candidati"].size(), 2u);
  EXPECT_EQ(twins.value["candidati"][0]["x"], (*list)[0].x);
  EXPECT_EQ(twins.value["candidati"][1]["x"], (*list)[1].x);
  EXPECT_EQ(load(space), Rect{});

  // The listing may put either monitor first, so the index is worked out from the primary flag.
  const size_t left_index = (*list)[0].primary ? 1 : 0;
  ::veltra::testing::CapturedOutput out(1);
  const CommandResult picked = use_monitor_at(*monitors, space, left_index);
  ASSERT_TRUE(picked.ok);
  EXPECT_EQ(picked.value["matched"], true);
  EXPECT_EQ(out.text(), "[input] spazio coordinate: 1920x1080 @ (-1920,0)\n");
  EXPECT_EQ(load(space), (Rect{-1920, 0, 1920, 1080}));
  const CommandResult beyond = use_monitor_at(*monitors, space, 2);
  EXPECT_FALSE(beyond.ok);
  EXPECT_EQ(beyond.value, "indice monitor 2 fuori dall'elenco");
}

TEST_F(CaptureTwoMonitorTest, DifferentSizesMatchOneMonitorAndEdidNamesAreRead) {
  add_left_monitor("1280x1024");
  Painter painter(xorg.display());
  // Must come before list(), whose names are compared below. DUMMY0 gets no such name and keeps
  // the fallback made from its handle.
  ASSERT_TRUE(painter.set_edid_name("DUMMY1", "VELTRA PROVA"));
  auto list = monitors->list();
  ASSERT_TRUE(list) << list.error();
  const auto [primary, left] = primary_and_left(*list);
  EXPECT_EQ(left.name, "VELTRA PROVA");
  EXPECT_EQ(primary.name, "Unknown Monitor " + std::to_string(primary.handle));

  ::veltra::testing::CapturedOutput out(1);
  const CommandResult r = use_monitor_for_size(*monitors, space, 1280, 1024);
  ASSERT_TRUE(r.ok);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(
      r.value["scelto"].dump(),
      R"({"x":-1280,"y":0,"width":1280,"height":1024,"name":"VELTRA PROVA","primary":false,"matched":true})");
  EXPECT_EQ(out.text(), "[input] spazio coordinate: 1280x1024 @ (-1280,0)\n");
  auto described = monitors->describe(left.handle);
  ASSERT_TRUE(described);
  EXPECT_EQ(*described, left);
}

// Expects blue, green, red and an unused byte per pixel, and gives 0xRRGGBB so that results
// compare directly with the colours passed to fill().
uint32_t bgrx_at(const platform::PictureView& p, uint32_t x, uint32_t y) {
  const uint8_t* px = p.pixels + p.stride * y + size_t{x} * 4;
  return (uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0];
}

// JPEG is lossy, so each channel may be off by up to 10: for 0x0000FF, red and green may reach 10
// and blue may drop to 245.
void expect_colour_near(const testing::Decoded& d, uint32_t x, uint32_t y, uint32_t rgb) {
  const uint8_t* p = d.at(x, y);
  EXPECT_NEAR(p[0], (rgb >> 16) & 0xFF, 10) << x << "," << y;
  EXPECT_NEAR(p[1], (rgb >> 8) & 0xFF, 10) << x << "," << y;
  EXPECT_NEAR(p[2], rgb & 0xFF, 10) << x << "," << y;
}

TEST_F(CaptureTwoMonitorTest, PicturesShowWhatIsOnTheScreenWithoutThePointer) {
  add_left_monitor("1280x1024");
  // Root coordinates: the left monitor at 0, the primary at 1280.
  Painter painter(xorg.display());
  // Clears both monitors, 1280 + 1920 = 3200 columns in all. It has to come first, as it would
  // cover the blocks drawn below.
  painter.fill(0, 0, 3200, 1080, 0x000000);
  painter.fill(100, 100, 300, 300, 0xFF0000);          // red on the left monitor
  painter.fill(1280 + 200, 300, 600, 400, 0x0000FF);   // blue on the primary
  painter.fill(1280 + 1200, 100, 400, 400, 0x00FF00);  // green on the primary
  painter.warp_pointer(1280 + 500, 500);               // inside the blue block
  // Without this wait the grabber, on its own connection, could copy the screen before the fills
  // and the pointer move were carried out.
  painter.sync();

  auto grabber = platform::ScreenGrabber::Create();
  auto left = grabber->grab({-1280, 0, 1280, 1024});
  ASSERT_TRUE(left) << left.error();
  // The grab is uncompressed, so colours must match exactly. The red block spans 100 to 399 both
  // ways and holds (250,250); (600,600) lies outside it.
  EXPECT_EQ(bgrx_at(*left, 250, 250), 0xFF0000u);
  EXPECT_EQ(bgrx_at(*left, 600, 600), 0x000000u);
  auto primary = grabber->grab({0, 0, 1920, 1080});
  ASSERT_TRUE(primary) << primary.error();
  // An 80x80 area around the pointer, which is at (500,500) in the primary's coordinates and well
  // inside the blue block. A drawn pointer would show up as another colour here, and the fatal
  // check stops at the first such pixel.
  for (uint32_t y = 460; y < 540; ++y) {
    for (uint32_t x = 460; x < 540; ++x)
      ASSERT_EQ(bgrx_at(*primary, x, y), 0x0000FFu) << x << "," << y;
  }
  EXPECT_EQ(bgrx_at(*primary, 1400, 300), 0x00FF00u);

  // The whole pipeline: the primary monitor at the default width, decoded.
  testing::FakeSink sink;
  // Lets the meta message and one picture through; the next write fails and ends the loop, which
  // would otherwise keep streaming.
  sink.fail_after = 2;
  std::atomic<bool> sharing{true};
  std::atomic<uint32_t> width{kDefaultCaptureWidth};
  const std::string reason =
      stream_frames(sink, *monitors, *grabber, CaptureCells{sharing, width, space});
  EXPECT_EQ(reason, "connessione chiusa dal test");
  EXPECT_EQ(load(space), (Rect{0, 0, 1920, 1080}));
  ASSERT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(sink.messages[0].data, R"({"type":"meta","w":1280,"h":720,"fps":12})");
  const std::string& jpeg = sink.messages[1].data;
  const auto d = testing::decode_jpeg({reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()});
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->width, 1280u);
  // Scaled by 2/3: blue around (333,333), green around (933,200), black elsewhere.
  expect_colour_near(*d, 333, 333, 0x0000FF);
  // Comes from (300,420) on the screen, near the blue block's left edge at 200, so a wrong scale
  // or offset is more likely to show than at the centre.
  expect_colour_near(*d, 200, 280, 0x0000FF);
  expect_colour_near(*d, 933, 200, 0x00FF00);
  // Comes from (150,900) on the screen, left of and below the blue block; the next point comes
  // from (1800,975), beyond the green one.
  expect_colour_near(*d, 100, 600, 0x000000);
  expect_colour_near(*d, 1200, 650, 0x000000);
}

}  // namespace
}  // namespace veltra::capture
