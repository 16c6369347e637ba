#pragma once

// An environment variable set (or unset) for the life of the object, then
// put back. Where the platform keeps two copies of the environment (Windows:
// the process's and the C runtime's), both change.
#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace veltra::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedEnv() { set(saved_ ? saved_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const char* value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name_.c_str(), value);
    _putenv_s(name_.c_str(), value ? value : "");
#else
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }

  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace veltra::testing
