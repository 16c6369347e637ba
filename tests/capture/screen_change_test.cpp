#include "capture/screen_change.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/refresh_setting.h"

namespace veltra::capture {
namespace {

using platform::PictureView;
using platform::PixelOrder;

// A picture of w x h with `pad` unused bytes after each row.
struct Picture {
  uint32_t w, h;
  size_t pad = 0;
  std::vector<uint8_t> bytes = std::vector<uint8_t>((w * 4 + pad) * h, 7);
  PixelOrder order = PixelOrder::kBgrx;

  uint8_t& at(uint32_t x, uint32_t y, int channel) {
    return bytes[y * (w * 4 + pad) + x * 4 + channel];
  }
  PictureView view() const { return {bytes.data(), w, h, w * 4 + pad, order}; }
};

TEST(CaptureScreenChange, SeesEveryChangeOfPixelsSizeOrLayoutAndNothingElse) {
  ScreenChange change;
  Picture p{5, 4, 12};
  EXPECT_TRUE(change.changed(p.view()));  // the first picture
  EXPECT_FALSE(change.changed(p.view()));

  // The padding after each row is not part of the picture.
  p.bytes[5 * 4] = 99;
  EXPECT_FALSE(change.changed(p.view()));

  // One byte anywhere, in any channel, once; then the new picture is the one kept.
  const struct {
    uint32_t x, y;
    int channel;
  } spots[] = {{0, 0, 0}, {4, 3, 3}, {2, 1, 1}, {4, 0, 2}, {0, 3, 0}};
  for (const auto& s : spots) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    p.at(s.x, s.y, s.channel) ^= 0x10;
    EXPECT_TRUE(change.changed(p.view()));
    EXPECT_FALSE(change.changed(p.view()));
  }

  // Two rows apart: the rows after the first change are taken over too.
  p.at(1, 1, 0) += 1;
  p.at(1, 3, 0) += 1;
  EXPECT_TRUE(change.changed(p.view()));
  p.at(1, 3, 0) -= 1;
  EXPECT_TRUE(change.changed(p.view()));
  EXPECT_FALSE(change.changed(p.view()));

  // Another size with the same bytes, another stride, another pixel order.
  Picture wide{10, 2, 12};
  EXPECT_TRUE(change.changed(wide.view()));
  Picture same_rows{10, 2, 0};
  EXPECT_FALSE(change.changed(same_rows.view()));
  same_rows.order = PixelOrder::kRgbx;
  EXPECT_TRUE(change.changed(same_rows.view()));

  change.forget();
  EXPECT_TRUE(change.changed(same_rows.view()));
  EXPECT_FALSE(change.changed(same_rows.view()));
}

TEST(CaptureRefreshSetting, AcceptsZeroOrAPeriodInMillisecondsAndNothingElse) {
  const struct {
    const char* text;
    int64_t ms;  // -1: refused
  } cases[] = {
      {"0", 0},       {"2000", 2000}, {"100", 100}, {"60000", 60000},    {"00500", 500},
      {"99", -1},     {"60001", -1},  {"", -1},     {"-5", -1},          {"+5", -1},
      {"2000ms", -1}, {" 2000", -1},  {"2.5", -1},  {"99999999999", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto period = parse_refresh_setting(c.text);
    if (c.ms < 0) {
      ASSERT_FALSE(period);
      EXPECT_NE(period.error().find("0 oppure da 100 a 60000 millisecondi"), std::string::npos);
    } else {
      ASSERT_TRUE(period);
      EXPECT_EQ(period->count(), c.ms);
    }
  }
}

}  // namespace
}  // namespace veltra::capture
