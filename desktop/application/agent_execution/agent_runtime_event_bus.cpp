#include "desktop/application/agent_execution/agent_runtime_event_bus.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/log/trace_event.hpp"
#include "core/runtime/runtime.hpp"

namespace zentova::app::agent_execution {
namespace {

constexpr const char* kTraceTarget = "zentova::agent_runtime_event_bus";

// One lock for the busy flags of all listeners and the progress of all publishes: deliveries
// are rare and short, and one condition variable lets a publisher wait for both kinds of change.
std::mutex& bus_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::condition_variable& bus_cv() {
  static auto* cv = new std::condition_variable();
  return *cv;
}

// Listeners with a delivery in progress, whichever bus started it: a listener stuck in an
// abandoned delivery is never given a second thread.
std::set<const AgentRuntimeEventListener*>& busy_listeners() {
  static auto* busy = new std::set<const AgentRuntimeEventListener*>();
  return *busy;
}

enum class DeliveryState { Waiting, Running, Done };

struct PublishState {
  std::vector<DeliveryState> states;
  std::vector<core::CancellationToken> tokens;
};

}  // namespace

struct AgentRuntimeEventBus::Entry {
  std::shared_ptr<AgentRuntimeEventListener> listener;
};

std::string_view runtime_event_kind_name(const AgentRuntimeEvent& event) {
  static constexpr std::string_view kNames[] = {"userPromptSubmitted", "runStarted",
                                                "permissionRequested", "runCompleted",
                                                "runFailed",           "stopRequested"};
  return kNames[event.index()];
}

AgentRuntimeEventBus::AgentRuntimeEventBus(
    std::vector<std::shared_ptr<AgentRuntimeEventListener>> listeners,
    std::optional<std::chrono::milliseconds> delivery_limit)
    : delivery_limit_(delivery_limit) {
  auto entries = std::make_shared<std::vector<std::shared_ptr<Entry>>>();
  for (auto& listener : listeners) {
    if (!listener) continue;
    auto entry = std::make_shared<Entry>();
    entry->listener = std::move(listener);
    entries->push_back(std::move(entry));
  }
  entries_ = std::move(entries);
}

bool AgentRuntimeEventBus::empty() const { return listener_count() == 0; }

std::size_t AgentRuntimeEventBus::listener_count() const { return entries_ ? entries_->size() : 0; }

std::chrono::milliseconds AgentRuntimeEventBus::delivery_limit() const {
  return delivery_limit_.value_or(kDefaultRuntimeEventDeliveryLimit);
}

void AgentRuntimeEventBus::publish(AgentRuntimeEvent event) const {
  if (empty()) return;
  const auto limit = delivery_limit();
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - now);
  if (limit <= room) deadline = now + limit;

  const auto& entries = *entries_;
  auto& runtime = core::Runtime::global();
  auto state = std::make_shared<PublishState>();
  state->states.assign(entries.size(), DeliveryState::Waiting);
  // Children of the runtime's token, so that shutdown also tells running deliveries to stop.
  for (std::size_t i = 0; i < entries.size(); ++i) state->tokens.push_back(runtime.token().child());

  // Called with the bus lock held: marks the listener busy and starts its delivery.
  auto start = [&](std::size_t index) {
    auto entry = entries[index];
    busy_listeners().insert(entry->listener.get());
    state->states[index] = DeliveryState::Running;
    auto token = state->tokens[index];
    bool posted = runtime.post_blocking([entry, state, index, token, copy = event]() mutable {
      try {
        entry->listener->on_runtime_event(std::move(copy), token);
      } catch (...) {
        core::trace_warn(kTraceTarget,
                         "Agent runtime event listener panicked; isolated from the rest of the bus",
                         {{"listener_index", std::to_string(index)}});
      }
      {
        std::lock_guard lock(bus_mutex());
        busy_listeners().erase(entry->listener.get());
        state->states[index] = DeliveryState::Done;
      }
      bus_cv().notify_all();
    });
    if (!posted) {
      // The runtime is shutting down: nothing will run the delivery.
      busy_listeners().erase(entry->listener.get());
      state->states[index] = DeliveryState::Done;
    }
  };

  std::unique_lock lock(bus_mutex());
  for (;;) {
    bool all_done = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (state->states[i] == DeliveryState::Waiting &&
          busy_listeners().count(entries[i]->listener.get()) == 0) {
        start(i);
      }
      if (state->states[i] != DeliveryState::Done) all_done = false;
    }
    if (all_done) return;
    if (deadline) {
      if (bus_cv().wait_until(lock, *deadline) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= *deadline) {
        break;
      }
    } else {
      bus_cv().wait(lock);
    }
  }
  std::vector<std::size_t> overrun;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (state->states[i] == DeliveryState::Done) continue;
    overrun.push_back(i);
    // A delivery that never started is dropped; one that runs keeps its own copy and is told to
    // give up.
    if (state->states[i] == DeliveryState::Waiting) state->states[i] = DeliveryState::Done;
  }
  lock.unlock();
  for (auto index : overrun) {
    state->tokens[index].cancel();
    core::trace_warn(
        kTraceTarget,
        "Agent runtime event listener exceeded delivery timeout; abandoning this listener for this "
        "event",
        {{"listener_index", std::to_string(index)}, {"timeout_ms", std::to_string(limit.count())}});
  }
}

}  // namespace zentova::app::agent_execution
