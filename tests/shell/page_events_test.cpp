#include "shell/page_events.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace veltra::shell {
namespace {

TEST(PageEvents, ReachThePageOnlyWhileOneIsRouted) {
  PageEvents events;
  std::vector<std::string> scripts;
  EXPECT_FALSE(events.post({{"evento", "controllo-tolto"}}));  // no page yet
  events.route([&](const std::string& s) { scripts.push_back(s); });
  // From another thread, as the control bar posts; texts stay valid JSON.
  std::thread([&] {
    EXPECT_TRUE(events.post({{"evento", "controllo-tolto"}, {"t", "\xff"}}));
  }).join();
  events.route({});  // the page reloads
  EXPECT_FALSE(events.post({{"evento", "dopo"}}));
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0],
            "window.__veltraEvento({\"evento\":\"controllo-tolto\",\"t\":\"\\ufffd\"})");
}

}  // namespace
}  // namespace veltra::shell
