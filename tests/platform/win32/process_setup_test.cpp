/*
 * Checks that prepare_process makes the running process per-monitor DPI aware, and that
 * write_stderr_line sends its exact bytes to a file put in place of the standard error handle.
 */
#include "platform/process_setup.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/console_output.h"

namespace {

TEST(ProcessSetup, MakesTheProcessPerMonitorDpiAware) {
  veltra::platform::prepare_process();
  EXPECT_TRUE(IsProcessDPIAware());
  // IsProcessDPIAware is also true for system-wide awareness, so the level itself is compared
  // here.
  EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
            DPI_AWARENESS_PER_MONITOR_AWARE);
}

// Diagnostic lines leave as written: one write, no CR added, UTF-8 untouched.
TEST(ConsoleOutput, LinesReachARedirectedHandleExactly) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::filesystem::path path =
      std::filesystem::path(temp) /
      (L"veltra-console-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  // The saved handle goes back before the file is closed, so that standard error never refers to a
  // closed handle.
  SetStdHandle(STD_ERROR_HANDLE, file);
  veltra::platform::write_stderr_line("[file] ricevuto caff\xC3\xA8 \xE2\x82\xAC (3 byte)");
  SetStdHandle(STD_ERROR_HANDLE, saved);
  CloseHandle(file);
  // Binary mode matters: text mode would turn CR LF into LF and hide an added CR.
  std::ifstream in(path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Closed first, because the open stream would make the deletion fail.
  in.close();
  EXPECT_EQ(got, "[file] ricevuto caff\xC3\xA8 \xE2\x82\xAC (3 byte)\n");
  DeleteFileW(path.c_str());
}

}  // namespace
