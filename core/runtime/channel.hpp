#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/runtime/cancellation.hpp"

namespace zentova::core {

enum class SendStatus { Sent, Full, Closed, Cancelled };

// A multi-producer, multi-consumer queue. Capacity 0 means unbounded. After close(), senders
// fail with Closed and receivers drain what is left, then get std::nullopt.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Never blocks. The value is only moved from when it was accepted (Sent).
  template <class U>
  SendStatus try_send(U&& value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return SendStatus::Closed;
      if (full()) return SendStatus::Full;
      items_.emplace_back(std::forward<U>(value));
    }
    not_empty_.notify_one();
    return SendStatus::Sent;
  }

  // Blocks while the channel is full.
  template <class U>
  SendStatus send(U&& value) {
    return send(std::forward<U>(value), std::stop_token{});
  }

  // Blocks while the channel is full, until `token` is cancelled.
  template <class U>
  SendStatus send(U&& value, const CancellationToken& token) {
    return send(std::forward<U>(value), token.stop_token());
  }

  // Blocks until a value arrives; std::nullopt once the channel is closed and empty.
  std::optional<T> recv() { return recv(std::stop_token{}); }

  // Also std::nullopt when `token` is cancelled first.
  std::optional<T> recv(const CancellationToken& token) { return recv(token.stop_token()); }

  // Also std::nullopt after `timeout` without a value.
  std::optional<T> recv_for(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    not_empty_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    return pop(lock);
  }

  std::optional<T> try_recv() {
    std::unique_lock lock(mutex_);
    return pop(lock);
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

  std::size_t capacity() const { return capacity_; }

 private:
  bool full() const { return capacity_ != 0 && items_.size() >= capacity_; }

  template <class U>
  SendStatus send(U&& value, std::stop_token stop) {
    {
      std::unique_lock lock(mutex_);
      not_full_.wait(lock, stop, [&] { return closed_ || !full(); });
      if (closed_) return SendStatus::Closed;
      if (full()) return SendStatus::Cancelled;
      items_.emplace_back(std::forward<U>(value));
    }
    not_empty_.notify_one();
    return SendStatus::Sent;
  }

  std::optional<T> recv(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, stop, [&] { return !items_.empty() || closed_; });
    return pop(lock);
  }

  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return out;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any not_empty_;
  std::condition_variable_any not_full_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace zentova::core
