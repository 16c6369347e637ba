// The X11 local-input watch against the X server in DISPLAY (Xvfb in the test
// script): the host's own XTEST injection is not local input; input from a
// second, independent source (x_local_input: a master device of its own) is.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "input/injection_worker.h"
#include "platform/input_injector.h"
#include "platform/local_input.h"

namespace veltra {
namespace {

using namespace std::chrono_literals;
using platform::LocalInputWatch;
using Wait = LocalInputWatch::Wait;

class X11LocalInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = LocalInputWatch::Create();
    ASSERT_TRUE(made) << made.error();
    watch = std::move(*made);
    auto injector_made = platform::InputInjector::Create();
    ASSERT_TRUE(injector_made) << injector_made.error();
    injector = std::move(*injector_made);
    quiet();
  }
  void TearDown() override {
    if (injector) input::release_everything(*injector);
  }

  // Consumes what is pending until nothing arrives for a while.
  void quiet() {
    for (int i = 0; i < 50 && watch->wait_local(100ms) != Wait::kTimeout; ++i) {
    }
  }

  // Runs the second source with `actions` while the watch runs, as the
  // host's watcher thread does (it sees the source's devices appear); what the
  // watch reported first, and the tool's exit status.
  std::pair<Wait, int> local(const std::string& actions) {
    int status = -1;
    std::thread tool(
        [&] { status = std::system((std::string(VELTRA_X_LOCAL_INPUT) + " " + actions).c_str()); });
    Wait seen = Wait::kTimeout;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (seen == Wait::kTimeout && std::chrono::steady_clock::now() < deadline)
      seen = watch->wait_local(100ms);
    tool.join();
    return {seen, status};
  }

  std::unique_ptr<LocalInputWatch> watch;
  std::unique_ptr<platform::InputInjector> injector;
};

TEST_F(X11LocalInputTest, TheHostsOwnInjectionIsNotLocal) {
  ASSERT_TRUE(injector->move_to(40, 50));
  ASSERT_TRUE(injector->move_to(400, 300));
  ASSERT_TRUE(injector->button(platform::MouseButton::kLeft, true));
  ASSERT_TRUE(injector->button(platform::MouseButton::kLeft, false));
  ASSERT_TRUE(injector->scroll(platform::WheelAxis::kVertical, 2));
  ASSERT_TRUE(injector->virtual_key(platform::vk::kShift, true));
  ASSERT_TRUE(injector->character_key(U'q', true));
  ASSERT_TRUE(injector->character_key(U'q', false));
  ASSERT_TRUE(injector->virtual_key(platform::vk::kShift, false));
  ASSERT_TRUE(injector->type_text("è ok"));
  EXPECT_EQ(watch->wait_local(500ms), Wait::kTimeout);
}

TEST_F(X11LocalInputTest, ASecondSourceIsLocalForEveryKindOfInput) {
  const char* actions[] = {"move 123 234", "click 1", "click 5", "key 38"};
  for (const char* a : actions) {
    const auto [seen, status] = local(a);
    ASSERT_EQ(status, 0) << a;
    EXPECT_EQ(seen, Wait::kLocal) << a;
    quiet();
    // And the host's own input right after is still not.
    ASSERT_TRUE(injector->move_to(10, 10));
    EXPECT_EQ(watch->wait_local(300ms), Wait::kTimeout) << "after " << a;
  }
}

}  // namespace
}  // namespace veltra
