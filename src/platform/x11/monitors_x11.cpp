#include "platform/monitors.h"

namespace veltra::platform {
namespace {
class PendingMonitors : public MonitorSource {
 public:
  Expected<std::vector<MonitorInfo>> list() override {
    return Expected<std::vector<MonitorInfo>>::failure("non ancora disponibile");
  }
};
}  // namespace

std::unique_ptr<MonitorSource> MonitorSource::Create() { return std::make_unique<PendingMonitors>(); }

}  // namespace veltra::platform
