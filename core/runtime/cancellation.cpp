#include "core/runtime/cancellation.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace zentova::core {

struct CancellationToken::State {
  std::stop_source source;
  // Declared after `source`, so it is unregistered before the source goes away.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const { state_->source.request_stop(); }

bool CancellationToken::is_cancelled() const { return state_->source.stop_requested(); }

bool CancellationToken::wait_for(std::chrono::nanoseconds timeout) const {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  cv.wait_for(lock, state_->source.get_token(), timeout, [] { return false; });
  return is_cancelled();
}

CancelRegistration CancellationToken::on_cancel(std::function<void()> callback) const {
  return CancelRegistration(std::make_unique<CancelRegistration::Callback>(
      state_->source.get_token(), std::move(callback)));
}

CancellationToken CancellationToken::child() const {
  auto child_state = std::make_shared<State>();
  std::stop_source* child_source = &child_state->source;
  child_state->parent_link.emplace(state_->source.get_token(),
                                   [child_source] { child_source->request_stop(); });
  return CancellationToken(std::move(child_state));
}

std::stop_token CancellationToken::stop_token() const { return state_->source.get_token(); }

}  // namespace zentova::core
