#pragma once

#include <string>
#include <utility>
#include <variant>

namespace veltra {

/// A value or an error text. The error texts are the ones the page or the host's
/// log shows, so they are plain strings rather than error codes.
template <class T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT implicit
  static Expected failure(std::string error) {
    Expected e;
    e.v_.template emplace<1>(std::move(error));
    return e;
  }
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const std::string& error() const { return std::get<1>(v_); }

 private:
  Expected() = default;
  std::variant<T, std::string> v_;
};

/// Success without a value, or an error text.
class Status {
 public:
  Status() = default;
  static Status failure(std::string error) { return Status(std::move(error), false); }
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  Status(std::string e, bool ok) : error_(std::move(e)), ok_(ok) {}
  std::string error_;
  bool ok_ = true;
};

}  // namespace veltra
