#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/runtime/cancellation.hpp"

// The coarse life events of agent runs (prompt submitted, run started, permission requested,
// run completed or failed, stop requested) and the bus that delivers them to extension
// processes, plugin hooks and the trace collector.
namespace zentova::app::agent_execution {

namespace runtime_event {
struct UserPromptSubmitted {
  std::string conversation_id;
  std::string provider;
  std::string model_id;
  std::string message;
  std::size_t image_count = 0;
  bool operator==(const UserPromptSubmitted&) const = default;
};
struct RunStarted {
  std::string conversation_id;
  std::string provider;
  std::string model_id;
  bool operator==(const RunStarted&) const = default;
};
struct PermissionRequested {
  std::string conversation_id;
  std::string provider;
  std::string model_id;
  std::string tool_call_id;
  std::string tool_name;
  nlohmann::json tool_input;
  bool is_mutating = false;
  bool operator==(const PermissionRequested&) const = default;
};
struct RunCompleted {
  std::string conversation_id;
  std::string provider;
  std::string model_id;
  std::string response;
  std::string response_preview;  // the response cut to 1500 characters
  bool operator==(const RunCompleted&) const = default;
};
struct RunFailed {
  std::string conversation_id;
  std::string provider;
  std::string model_id;
  std::string error;
  bool operator==(const RunFailed&) const = default;
};
struct StopRequested {
  std::string reason;
  std::optional<std::string> conversation_id;
  bool operator==(const StopRequested&) const = default;
};
}  // namespace runtime_event

using AgentRuntimeEvent =
    std::variant<runtime_event::UserPromptSubmitted, runtime_event::RunStarted,
                 runtime_event::PermissionRequested, runtime_event::RunCompleted,
                 runtime_event::RunFailed, runtime_event::StopRequested>;

// "userPromptSubmitted", "runStarted", "permissionRequested", "runCompleted", "runFailed",
// "stopRequested": the names under which extensions receive the kinds.
std::string_view runtime_event_kind_name(const AgentRuntimeEvent& event);

// A receiver of runtime events. A delivery runs on a blocking worker thread and may block;
// `cancel` fires when the bus gives up on the delivery (its limit passed), after which the
// listener should return soon. Throwing is allowed and isolated by the bus.
class AgentRuntimeEventListener {
 public:
  virtual ~AgentRuntimeEventListener() = default;
  virtual void on_runtime_event(AgentRuntimeEvent event, const core::CancellationToken& cancel) = 0;
};

inline constexpr std::chrono::milliseconds kDefaultRuntimeEventDeliveryLimit{10'000};

// A plain value made for one run or one stop request. publish() hands each listener its own
// copy at the same time, waits for all of them (each at most the delivery limit) and never
// fails. A listener still busy with an abandoned delivery is not given a second thread: the next
// delivery to it waits, within its own limit, until the earlier one returns. Copies of a bus
// share its listeners and may publish from several threads at once.
class AgentRuntimeEventBus {
 public:
  AgentRuntimeEventBus() = default;
  explicit AgentRuntimeEventBus(
      std::vector<std::shared_ptr<AgentRuntimeEventListener>> listeners,
      std::optional<std::chrono::milliseconds> delivery_limit = std::nullopt);

  bool empty() const;
  std::size_t listener_count() const;
  // The limit in force: the bus's own, else 10 seconds.
  std::chrono::milliseconds delivery_limit() const;

  // Blocks the calling thread; a limit too large to add to the current time means no limit.
  void publish(AgentRuntimeEvent event) const;

  struct Entry;

 private:
  std::shared_ptr<const std::vector<std::shared_ptr<Entry>>> entries_;
  std::optional<std::chrono::milliseconds> delivery_limit_;
};

}  // namespace zentova::app::agent_execution
