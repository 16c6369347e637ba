#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace veltra {

/// First-in-first-out queue with a fixed capacity, safe for several senders and
/// one receiver. Any thread may call any method.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

  enum class Push { kDone, kFull, kClosed };

  /// Adds without waiting.
  Push try_push(T item) {
    std::lock_guard lock(mu_);
    if (closed_) return Push::kClosed;
    if (items_.size() >= capacity_) return Push::kFull;
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return Push::kDone;
  }

  /// Adds, waiting at most `limit` for a free place. When none comes free in
  /// time, the newest item gives its place to this one, so `item` is queued
  /// all the same and the queue never grows past its capacity; that case
  /// answers kFull.
  template <class Rep, class Period>
  Push push_within(T item, std::chrono::duration<Rep, Period> limit) {
    std::unique_lock lock(mu_);
    const bool room =
        not_full_.wait_for(lock, limit, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return Push::kClosed;
    if (!room && !items_.empty()) items_.pop_back();
    items_.push_back(std::move(item));
    not_empty_.notify_one();
    return room ? Push::kDone : Push::kFull;
  }

  /// Adds without waiting. In a full queue `item` takes the newest item's
  /// place (kFull), unless `keep(newest)` says the newest stays: then `item`
  /// is dropped (kFull too).
  template <class Keep>
  Push push_or_replace_newest(T item, Keep keep) {
    std::lock_guard lock(mu_);
    if (closed_) return Push::kClosed;
    if (items_.size() < capacity_) {
      items_.push_back(std::move(item));
      not_empty_.notify_one();
      return Push::kDone;
    }
    if (!items_.empty() && !keep(items_.back())) {
      items_.back() = std::move(item);
      not_empty_.notify_one();
    }
    return Push::kFull;
  }

  /// Waits for the next item; nothing once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mu_);
    not_empty_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    not_full_.notify_one();
    return item;
  }

  /// Called by the receiver when it goes away: waiting and later senders give up.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return items_.size();
  }
  size_t capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace veltra
