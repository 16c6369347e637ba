#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/control_indicator.h"

namespace veltra::testing {

/// A control bar that writes down what it was asked: "show L,T WxH" or "hide".
class FakeControlIndicator final : public platform::ControlIndicator {
 public:
  explicit FakeControlIndicator(std::vector<std::string>& log) : log_(log) {}
  void show(const Rect& m) override {
    std::lock_guard lock(mu_);
    log_.push_back("show " + std::to_string(m.left) + "," + std::to_string(m.top) + " " +
                   std::to_string(m.width) + "x" + std::to_string(m.height));
  }
  void hide() override {
    std::lock_guard lock(mu_);
    log_.push_back("hide");
  }

 private:
  std::mutex mu_;
  std::vector<std::string>& log_;
};

}  // namespace veltra::testing
