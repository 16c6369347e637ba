#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/control_indicator.h"

namespace veltra::testing {

/// A control bar that writes down what it was asked: "show L,T WxH control",
/// "show L,T WxH viewing" or "hide".
class FakeControlIndicator final : public platform::ControlIndicator {
 public:
  explicit FakeControlIndicator(std::vector<std::string>& log) : log_(log) {}
  void show(const Rect& m, platform::IndicatorForm form) override {
    std::lock_guard lock(mu_);
    log_.push_back("show " + std::to_string(m.left) + "," + std::to_string(m.top) + " " +
                   std::to_string(m.width) + "x" + std::to_string(m.height) +
                   (form == platform::IndicatorForm::viewing ? " viewing" : " control"));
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
