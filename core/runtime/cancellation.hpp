#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace zentova::core {

// Keeps an on_cancel callback registered; destroying it unregisters the callback (and waits
// for it if it is running on another thread at that moment).
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(CancelRegistration&&) noexcept = default;
  CancelRegistration& operator=(CancelRegistration&&) noexcept = default;
  ~CancelRegistration() = default;

  // Unregisters now.
  void reset() { callback_.reset(); }

 private:
  friend class CancellationToken;
  using Callback = std::stop_callback<std::function<void()>>;
  explicit CancelRegistration(std::unique_ptr<Callback> callback)
      : callback_(std::move(callback)) {}
  std::unique_ptr<Callback> callback_;
};

// A shared cancellation flag. Copies share the same state: cancelling any copy cancels all.
// A default-constructed token is a fresh one that nobody else holds.
class CancellationToken {
 public:
  CancellationToken();

  void cancel() const;
  bool is_cancelled() const;

  // Sleeps up to `timeout`; returns early (true) as soon as the token is cancelled.
  bool wait_for(std::chrono::nanoseconds timeout) const;

  // Runs `callback` once when the token is cancelled (immediately, on this thread, if it
  // already is). The callback must not throw.
  [[nodiscard]] CancelRegistration on_cancel(std::function<void()> callback) const;

  // A token that is cancelled when this one is, and can also be cancelled on its own
  // without affecting this one.
  CancellationToken child() const;

  std::stop_token stop_token() const;

 private:
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zentova::core
