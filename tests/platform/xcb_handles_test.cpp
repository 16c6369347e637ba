#include "platform/x11/xcb_handles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace veltra::platform::x11 {
namespace {

// Several host threads open their own X connections, sometimes at the same
// moment (the monitor inventory on the UI thread, the grabber on a consumer
// thread, the injector on its worker). Without an authority file named in the
// environment, set-up builds the file's name in libXau's static buffer: the
// ThreadSanitizer build of this test reports any set-up that is not serialised.
TEST(X11Connections, ManyThreadsConnectAtTheSameMoment) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X server in DISPLAY";
  ::unsetenv("XAUTHORITY");
  constexpr int kThreads = 6;
  constexpr int kRounds = 10;
  std::atomic<int> waiting{kThreads};
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        Expected<Display> d = connect_display();
        if (d && xcb_connection_has_error(d->get()) == 0 && d->root() != 0)
          connected.fetch_add(1);
        else if (!d)
          std::fprintf(stderr, "%s\n", d.error().c_str());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(connected.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace veltra::platform::x11
