#pragma once

#include <fmt/format.h>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input_injector.h"

namespace veltra::testing {

/// What a FakeInjector did, shared with the test (the injector itself belongs
/// to the worker). Thread-safe.
class InjectorLog {
 public:
  void add(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }
  /// Waits until `count` calls were made (false after 5 s).
  bool wait_for(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return calls_.size() >= count; });
  }
  /// Makes every call of the operation `op` ("move", "button", ...) fail.
  void fail(const std::string& op, std::string error) {
    std::lock_guard lock(mu_);
    failures_[op] = std::move(error);
  }
  Status outcome(const std::string& op) const {
    std::lock_guard lock(mu_);
    auto it = failures_.find(op);
    return it == failures_.end() ? Status() : Status::failure(it->second);
  }
  /// Makes every call of the operation `op` hang, as a platform call that
  /// never returns, until let_go().
  void hold(const std::string& op) {
    std::lock_guard lock(mu_);
    held_ = op;
  }
  void let_go() {
    std::lock_guard lock(mu_);
    held_.clear();
    changed_.notify_all();
  }
  void wait_while_held(const std::string& op) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return held_ != op; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::map<std::string, std::string> failures_;
  std::string held_;
};

/// Records each operation as a short line: "move 3839 1079", "button l down",
/// "scroll v 10", "vk 0x0D up", "char z down", "text hello", "release held".
class FakeInjector final : public platform::InputInjector {
 public:
  explicit FakeInjector(std::shared_ptr<InjectorLog> log, Rect screen = {0, 0, 1920, 1080})
      : log_(std::move(log)), screen_(screen) {}

  Expected<Rect> primary_screen() override { return screen_; }
  Status move_to(int32_t x, int32_t y) override {
    return record("move", fmt::format("move {} {}", x, y));
  }
  Status button(platform::MouseButton b, bool down) override {
    const char* name = b == platform::MouseButton::kLeft     ? "l"
                       : b == platform::MouseButton::kMiddle ? "m"
                                                             : "r";
    return record("button", fmt::format("button {} {}", name, down ? "down" : "up"));
  }
  Status scroll(platform::WheelAxis axis, int32_t steps) override {
    return record("scroll", fmt::format("scroll {} {}",
                                        axis == platform::WheelAxis::kVertical ? "v" : "h", steps));
  }
  Status virtual_key(uint16_t code, bool down) override {
    return record("vk", fmt::format("vk 0x{:02X} {}", code, down ? "down" : "up"));
  }
  Status character_key(char32_t ch, bool down) override {
    std::string utf8;
    if (ch < 0x80) {
      utf8.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      utf8.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
      utf8 = fmt::format("U+{:04X}", static_cast<uint32_t>(ch));
    }
    return record("char", fmt::format("char {} {}", utf8, down ? "down" : "up"));
  }
  Status type_text(std::string_view utf8) override {
    return record("text", fmt::format("text {}", utf8));
  }
  void release_held() override { log_->add("release held"); }

 private:
  Status record(const std::string& op, std::string call) {
    log_->add(std::move(call));
    log_->wait_while_held(op);
    return log_->outcome(op);
  }

  std::shared_ptr<InjectorLog> log_;
  Rect screen_;
};

}  // namespace veltra::testing
