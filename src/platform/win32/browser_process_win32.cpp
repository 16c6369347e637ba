#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/windows_command_line.h"
#include "platform/browser_process.h"
#include "platform/win32/win32_text.h"

namespace veltra::platform {
namespace fs = std::filesystem;
using win32::error_text;
using win32::widen;

namespace {

/// Closes a handle when it goes out of scope, unless released.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE h) : h_(h) {}
  ~OwnedHandle() { reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return h_; }
  HANDLE* out() { return &h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

class Win32BrowserPipe final : public BrowserPipe {
 public:
  Win32BrowserPipe(HANDLE to_browser, HANDLE from_browser) : to_(to_browser), from_(from_browser) {}

  bool write(std::string_view bytes) override {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 20));
      DWORD written = 0;
      if (!::WriteFile(to_.get(), p, chunk, &written, nullptr)) return false;
      p += written;
      left -= written;
    }
    return true;
  }

  size_t read(std::span<char> buffer) override {
    const DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size(), 1u << 20));
    for (;;) {
      DWORD got = 0;
      // Fails with ERROR_BROKEN_PIPE once the browser's end is closed.
      if (!::ReadFile(from_.get(), buffer.data(), want, &got, nullptr)) return 0;
      if (got > 0 || want == 0) return got;
    }
  }

 private:
  OwnedHandle to_;
  OwnedHandle from_;
};

class Win32BrowserProcess final : public BrowserProcess {
 public:
  Win32BrowserProcess(HANDLE process, HANDLE job) : process_(process), job_(job) {}
  // Closing the job's last handle ends whatever is still running in it.

  BrowserExit wait() override {
    ::WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return {false, static_cast<int64_t>(code)};
  }

  void kill() override { ::TerminateJobObject(job_.get(), 1); }

 private:
  OwnedHandle process_;
  OwnedHandle job_;
};

/// A job that ends every process in it when its last handle closes, which
/// happens at the latest when the host ends, however it ends.
Expected<HANDLE> kill_on_close_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return Expected<HANDLE>::failure(error_text(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(job);
    return Expected<HANDLE>::failure(error_text(error));
  }
  return job;
}

/// The attribute list that limits inheritance to `handles`.
class HandleList {
 public:
  explicit HandleList(std::span<HANDLE> handles) : handles_(handles) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      error_ = ::GetLastError();
      return;
    }
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size_bytes(), nullptr, nullptr))
      error_ = ::GetLastError();
  }
  ~HandleList() {
    if (initialized_) ::DeleteProcThreadAttributeList(get());
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }
  DWORD error() const { return error_; }

 private:
  std::span<HANDLE> handles_;
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
  DWORD error_ = ERROR_SUCCESS;
};

std::wstring handle_number(HANDLE h) {
  return std::to_wstring(reinterpret_cast<uintptr_t>(h));
}

}  // namespace

bool browser_needs_no_sandbox() {
  return false;
}

void ignore_broken_pipes() {}

Expected<LaunchedBrowser> launch_browser(const fs::path& exe,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<fs::path>& log_file) {
  using R = Expected<LaunchedBrowser>;
  auto fail = [](DWORD error) { return R::failure(error_text(error)); };
  // Both pipes start non-inheritable; only the browser's two ends are then
  // marked inheritable, and the handle list passes exactly those.
  OwnedHandle browser_reads, host_writes, host_reads, browser_writes;
  if (!::CreatePipe(browser_reads.out(), host_writes.out(), nullptr, 0))
    return fail(::GetLastError());
  if (!::CreatePipe(host_reads.out(), browser_writes.out(), nullptr, 0))
    return fail(::GetLastError());
  if (!::SetHandleInformation(browser_reads.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) ||
      !::SetHandleInformation(browser_writes.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return fail(::GetLastError());

  std::vector<std::wstring> args;
  for (const std::string& a : arguments) args.push_back(widen(a));
  // The browser reads commands from the first handle and writes to the second.
  args.push_back(L"--remote-debugging-io-pipes=" + handle_number(browser_reads.get()) + L"," +
                 handle_number(browser_writes.get()));
  if (log_file) {
    args.push_back(L"--enable-logging");
    args.push_back(L"--log-file=" + log_file->wstring());
  }
  std::wstring line = windows_command_line::command_line(exe.wstring(), args);

  HANDLE inherited[2] = {browser_reads.get(), browser_writes.get()};
  HandleList handle_list(inherited);
  if (handle_list.error() != ERROR_SUCCESS) return fail(handle_list.error());

  auto job = kill_on_close_job();
  if (!job) return R::failure(job.error());
  OwnedHandle job_handle(*job);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  // No standard handles: the browser gets nothing of the host's.
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.lpAttributeList = handle_list.get();
  PROCESS_INFORMATION pi{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  const DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED | CREATE_NO_WINDOW;
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &si.StartupInfo, &pi))
    return fail(::GetLastError());
  OwnedHandle process(pi.hProcess), thread(pi.hThread);
  if (!::AssignProcessToJobObject(job_handle.get(), process.get())) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    return fail(error);
  }
  ::ResumeThread(thread.get());
  // The browser holds its own copies now; closing ours lets each side see the
  // other's end of stream.
  browser_reads.reset();
  browser_writes.reset();
  return LaunchedBrowser{
      std::make_unique<Win32BrowserPipe>(host_writes.release(), host_reads.release()),
      std::make_unique<Win32BrowserProcess>(process.release(), job_handle.release())};
}

}  // namespace veltra::platform
