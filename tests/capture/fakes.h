#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_loop.h"
#include "platform/monitors.h"
#include "platform/screen_grabber.h"

namespace veltra::capture::testing {

/// Monitors the test sets directly; an error text makes the calls fail.
class FakeMonitors : public platform::MonitorSource {
 public:
  std::vector<platform::MonitorInfo> monitors;
  std::string list_error;
  std::string describe_error;

  Expected<std::vector<platform::MonitorInfo>> list() override {
    if (!list_error.empty())
      return Expected<std::vector<platform::MonitorInfo>>::failure(list_error);
    return monitors;
  }
  Expected<platform::MonitorInfo> describe(uint64_t handle) override {
    if (!describe_error.empty()) return Expected<platform::MonitorInfo>::failure(describe_error);
    for (const auto& m : monitors) {
      if (m.handle == handle) return m;
    }
    return Expected<platform::MonitorInfo>::failure("monitor sparito");
  }
};

/// A screen whose pixel at (x, y) of the desktop is a function of x and y;
/// grabs fail while `error` is set. Records the rectangles asked for.
class FakeGrabber : public platform::ScreenGrabber {
 public:
  std::string error;
  std::vector<platform::DesktopRect> asked;
  /// A moving screen differs at every grab (in the pixels' unused fourth byte,
  /// so the pictures themselves stay alike); a still one only when `shade`,
  /// the third byte of every pixel, is changed.
  bool still = false;
  uint8_t shade = 128;

  Expected<platform::PictureView> grab(const platform::DesktopRect& r) override {
    asked.push_back(r);
    if (!error.empty()) return Expected<platform::PictureView>::failure(error);
    pixels_.resize(size_t{r.width} * r.height * 4);
    for (uint32_t y = 0; y < r.height; ++y) {
      for (uint32_t x = 0; x < r.width; ++x) {
        uint8_t* p = &pixels_[(size_t{y} * r.width + x) * 4];
        p[0] = static_cast<uint8_t>(x * 7);
        p[1] = static_cast<uint8_t>(y * 5);
        p[2] = shade;
        p[3] = 255;
      }
    }
    if (!still && !pixels_.empty()) pixels_[3] = static_cast<uint8_t>(asked.size());
    return platform::PictureView{pixels_.data(), r.width, r.height, size_t{r.width} * 4,
                                 platform::PixelOrder::kBgrx};
  }

 private:
  std::vector<uint8_t> pixels_;
};

/// Records every message; writes fail once `fail_after` messages went out.
/// `on_message` runs after each accepted message (tests steer the loop from it).
/// The consumer counts as gone once `gone_reason` is set.
class FakeSink : public FrameSink {
 public:
  struct Message {
    bool text;
    std::string data;
  };
  std::vector<Message> messages;
  size_t fail_after = SIZE_MAX;
  std::function<void(FakeSink&)> on_message;
  std::optional<std::string> gone_reason;

  std::optional<std::string> gone() const override { return gone_reason; }

  Status send_text(std::string_view text) override { return take(true, std::string(text)); }
  Status send_binary(std::span<const uint8_t> bytes) override {
    return take(false, std::string(bytes.begin(), bytes.end()));
  }
  size_t pictures() const {
    size_t n = 0;
    for (const auto& m : messages) n += m.text ? 0 : 1;
    return n;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      if (m.text) out.push_back(m.data);
    }
    return out;
  }

 private:
  Status take(bool text, std::string data) {
    if (messages.size() >= fail_after) return Status::failure("connessione chiusa dal test");
    messages.push_back({text, std::move(data)});
    if (on_message) on_message(*this);
    return {};
  }
};

/// Time that moves only when the loop sleeps (plus `work` per now() pair, if
/// a test wants the loop's own work to take time). Records the sleeps.
class FakeClock : public LoopClock {
 public:
  time_point t{};
  std::vector<duration> sleeps;
  std::function<void(FakeClock&)> on_sleep;

  time_point now() override { return t; }
  void sleep_for(duration d) override {
    sleeps.push_back(d);
    t += d;
    if (on_sleep) on_sleep(*this);
  }
};

}  // namespace veltra::capture::testing
