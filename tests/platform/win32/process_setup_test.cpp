#include "platform/process_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

namespace {

TEST(ProcessSetup, MakesTheProcessPerMonitorDpiAware) {
  veltra::platform::prepare_process();
  EXPECT_TRUE(IsProcessDPIAware());
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

// Diagnostic lines leave as written: no CR added, one write per line.
TEST(ProcessSetup, PutsStandardOutputAndErrorInBinaryMode) {
  _setmode(1, _O_TEXT);
  _setmode(2, _O_TEXT);
  veltra::platform::prepare_process();
  EXPECT_EQ(_setmode(1, _O_BINARY), _O_BINARY);
  EXPECT_EQ(_setmode(2, _O_BINARY), _O_BINARY);
}

}  // namespace
