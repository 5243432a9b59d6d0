#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "desktop/application/native_runtime/native_runtime_neighbours.hpp"
#include "modules/agent-core/src/agent/agent_interfaces.hpp"

// The native runtime's sub-agent runner: delegated children (a second native agent inside the
// parent's run, or an outside coding agent over ACP), the tables parent and children meet in,
// and the clarification questions between them.
namespace zentova::infra::agent_next_gen {

using SubAgentMonitorEventKind = agent::SubAgentMonitorEventKind;

inline constexpr const char* kSubAgentCancelledText =
    "Subagent task was cancelled before completion.";
inline constexpr auto kClarificationTimeout = std::chrono::seconds(300);

// A question's one-shot answer slot. The asker waits on it; the answerer sends once; the
// sub-agent's clean-up closes it.
class ClarificationSlot {
 public:
  // False when the asker no longer waits.
  bool send(std::string answer);
  void close();

  struct Waited {
    std::optional<std::string> answer;  // absent: closed, timed out or cancelled
    bool closed = false;
    bool cancelled = false;
  };
  // Waits until an answer, the close, the deadline or the token; the asker never waits again.
  Waited wait(std::chrono::steady_clock::time_point deadline,
              const core::CancellationToken& cancel);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<std::string> answer_;
  bool closed_ = false;
  bool receiver_gone_ = false;
  bool cancelled_ = false;
};

struct SubAgentClarificationWaiter {
  std::string parent_tool_call_id;
  std::shared_ptr<ClarificationSlot> reply;
};

// The five tables every copy of a runner shares. Each has its own mutex, held only for the
// in-memory work and never together with another.
class SubAgentTables {
 public:
  void push_monitor_event(const std::string& parent_tool_call_id, const std::string& agent_name,
                          std::string message, std::optional<std::string> clarification_id,
                          SubAgentMonitorEventKind kind);
  bool is_subagent_active(const std::string& parent_tool_call_id);
  std::string agent_name_for_parent_tool_call_id(const std::string& parent_tool_call_id);
  void mark_subagent_started(const agent::SubAgentRequest& request);
  void mark_subagent_finished(const std::string& parent_tool_call_id, const std::string& agent_name,
                              SubAgentMonitorEventKind kind, std::string message);
  void cleanup_subagent_tracking(const std::string& parent_tool_call_id);

  std::vector<agent::SubAgentMonitorEvent> take_monitor_events(
      const agent::SubAgentMonitorRequest& filter);

  // Parent messages.
  void queue_parent_message(const std::string& parent_tool_call_id, std::string message);
  std::vector<std::string> take_parent_messages(const std::string& parent_tool_call_id);

  // Clarification waiters. insert_waiter is false when the id is already pending.
  bool insert_waiter(const std::string& clarification_id, SubAgentClarificationWaiter waiter);
  std::optional<SubAgentClarificationWaiter> remove_waiter(const std::string& clarification_id);
  // Removes the entry only while it still holds this slot.
  void remove_waiter_if(const std::string& clarification_id,
                        const std::shared_ptr<ClarificationSlot>& slot);
  void restore_waiter(const std::string& clarification_id, SubAgentClarificationWaiter waiter);

 private:
  std::mutex events_mutex_;
  std::deque<agent::SubAgentMonitorEvent> monitor_events_;
  std::mutex names_mutex_;
  std::map<std::string, std::string> agent_names_;
  std::mutex active_mutex_;
  std::set<std::string> active_subagents_;
  std::mutex messages_mutex_;
  std::map<std::string, std::deque<std::string>> parent_messages_;
  std::mutex waiters_mutex_;
  std::map<std::string, SubAgentClarificationWaiter> clarification_waiters_;
};

// Keeps the tables consistent however a sub-agent run ends: finish() records the end; a guard
// dropped armed (its run abandoned) records the cancellation error instead.
class SubAgentLifecycleGuard {
 public:
  SubAgentLifecycleGuard(std::shared_ptr<SubAgentTables> tables, std::string parent_tool_call_id,
                         std::string agent_name);
  SubAgentLifecycleGuard(SubAgentLifecycleGuard&& other) noexcept;
  SubAgentLifecycleGuard& operator=(SubAgentLifecycleGuard&&) = delete;
  ~SubAgentLifecycleGuard();

  void finish(SubAgentMonitorEventKind kind, std::string message) &&;

 private:
  std::shared_ptr<SubAgentTables> tables_;
  std::string parent_tool_call_id_;
  std::string agent_name_;
  bool armed_ = true;
};

struct NativeChildRoute {
  std::string provider_id;
  std::string model_id;
  std::shared_ptr<app::ChatProvider> provider;
};
struct AcpChildRoute {
  std::string preset;
  std::string model_id;
  std::string provider_id;
};
using ChildRoute = std::variant<NativeChildRoute, AcpChildRoute>;

struct SubAgentRunnerOptions {
  std::chrono::milliseconds clarification_timeout = kClarificationTimeout;
};

class NextGenSubAgentRunner final : public agent::SubAgentRunner {
 public:
  explicit NextGenSubAgentRunner(app::native_runtime::NextGenSubAgentRunnerParts parts,
                                 SubAgentRunnerOptions options = {});
  // A copy shares the tables and the routes.
  NextGenSubAgentRunner(const NextGenSubAgentRunner&) = default;

  tl::expected<agent::SubAgentRunResult, std::string> run_subagent(
      agent::SubAgentRequest request, const core::CancellationToken& cancel) override;
  std::vector<agent::SubAgentMonitorEvent> monitor_subagent(
      agent::SubAgentMonitorRequest request) override;
  std::vector<agent::SubAgentModelRoute> list_subagent_model_routes() override;
  tl::expected<void, std::string> send_message_to_subagent(std::string parent_tool_call_id,
                                                           std::string message) override;
  tl::expected<std::vector<std::string>, std::string> read_parent_messages_for_subagent(
      std::string parent_tool_call_id) override;
  tl::expected<void, std::string> answer_subagent_clarification(std::string clarification_id,
                                                                std::string parent_tool_call_id,
                                                                std::string answer) override;
  tl::expected<std::string, std::string> ask_parent_for_clarification(
      std::string clarification_id, std::string parent_tool_call_id, std::string agent_name,
      std::string question, const core::CancellationToken& cancel) override;

  // One delegated task from start to end, on the calling thread.
  tl::expected<agent::SubAgentRunResult, std::string> run_subagent_to_completion(
      agent::SubAgentRequest request, const core::CancellationToken& cancel);
  Result<ChildRoute, std::string> resolve_child_route(const agent::SubAgentRequest& request) const;
  agent::AgentConfig child_agent_config_for_native_route(
      const app::ChatProvider& provider, const std::string& model_id,
      const agent::SubAgentRequest& request) const;

  const std::shared_ptr<SubAgentTables>& tables() const { return tables_; }
  const app::native_runtime::NextGenSubAgentRunnerParts& parts() const { return parts_; }

 private:
  // The run after its start was recorded.
  tl::expected<agent::SubAgentRunResult, std::string> run_started(
      SubAgentLifecycleGuard guard, const agent::SubAgentRequest& request,
      const core::CancellationToken& cancel);
  tl::expected<agent::SubAgentRunResult, std::string> run_native_subagent(
      SubAgentLifecycleGuard guard, const agent::SubAgentRequest& request,
      const NativeChildRoute& route, const core::CancellationToken& cancel);
  tl::expected<agent::SubAgentRunResult, std::string> run_acp_subagent(
      SubAgentLifecycleGuard guard, const agent::SubAgentRequest& request,
      const std::string& preset, const std::string& model_id,
      const core::CancellationToken& cancel);

  app::native_runtime::NextGenSubAgentRunnerParts parts_;
  SubAgentRunnerOptions options_;
  std::shared_ptr<SubAgentTables> tables_;
};

// The factory the native runtime session builds its runner with.
std::shared_ptr<agent::SubAgentRunner> make_next_gen_subagent_runner(
    app::native_runtime::NextGenSubAgentRunnerParts parts);

// Installs make_next_gen_subagent_runner in the native runtime's slot.
void install_subagent_runner();

}  // namespace zentova::infra::agent_next_gen
