#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"
#include "desktop/domain/tools/tool_definition.hpp"

namespace zentova::platform {
class Window;
}

// Coding agents spawned as background sub-agents: the process-wide run registry, the three tools
// (spawn_subagent, list_subagent_runtimes, wait_subagent) and their one dispatcher, reached in
// process and through the internal tool relay.
namespace zentova::app::subagent_spawn_service {

using domain::tools::ToolOutput;

enum class SubAgentRunStatus : std::uint8_t { Running = 0, Completed = 1, Failed = 2 };
// "running", "completed", "failed".
std::string_view subagent_run_status_text(SubAgentRunStatus status);

struct SubAgentRunRecord {
  std::string child_session_id;
  std::string task;
  std::string agent_name;
  std::string preset;
  std::string model_id;
  std::string output;
  std::string started_at;
  domain::EffectiveRuntimeConfigGraph effective_runtime_config;
  SubAgentRunStatus status = SubAgentRunStatus::Running;
};

// Wakes every waiter of the moment it fires. Waiters remember the generation they saw, so a
// firing between their last look and their wait is not lost.
class CompletionNotifier {
 public:
  std::uint64_t generation() const;
  void notify_all();
  // True when the generation moved past `seen` before the deadline.
  bool wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t generation_ = 0;
};

struct SubAgentSpawnRequest {
  std::string parent_conversation_id;
  std::string agent_name;
  std::string preset;
  std::string model_id;
  std::string task;
  std::optional<std::string> parent_tool_call_id;
  std::optional<std::string> system_prompt;
  std::optional<std::string> working_dir;
  std::shared_ptr<platform::Window> window;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
  bool show_thinking = true;
};

struct SubAgentSpawnHandle {
  std::string child_session_id;
  std::string parent_tool_call_id;
  domain::EffectiveRuntimeConfigGraph effective_runtime_config;
  SubAgentRunStatus status = SubAgentRunStatus::Running;
};

inline constexpr const char* kNoWindowText =
    "Spawning a live subagent requires the Zentova desktop app (no window available).";

class SubAgentSpawnService : public std::enable_shared_from_this<SubAgentSpawnService> {
 public:
  static constexpr std::size_t kMaxFinishedRuns = 64;

  // Records the run and starts it in the background on the process-wide runtime.
  Result<SubAgentSpawnHandle, std::string> spawn(SubAgentSpawnRequest request);
  std::optional<SubAgentRunRecord> record(std::string_view child_session_id) const;
  std::shared_ptr<CompletionNotifier> completion_notifier(std::string_view child_session_id) const;
  // Marks the run finished, wakes its waiters and evicts the finished runs beyond the cap,
  // oldest finish first.
  void finish_run(std::string_view child_session_id, SubAgentRunStatus status, std::string output);
  // The run's record once it has finished or `timeout` has passed; none when unknown.
  std::optional<SubAgentRunRecord> wait(std::string_view child_session_id,
                                        std::chrono::milliseconds timeout) const;
  std::size_t run_count() const;
  // Records a run without starting anything (spawn records its run this way).
  void add_run(SubAgentRunRecord record);

  // Where spawn finds the desktop window; by default the "main" window of the recorded
  // application handle.
  using WindowSource = std::function<std::shared_ptr<platform::Window>()>;
  static void set_window_source(WindowSource source);
  static std::shared_ptr<platform::Window> main_window();

 private:
  struct RunEntry {
    SubAgentRunRecord record;
    std::shared_ptr<CompletionNotifier> notifier;
    std::uint64_t finish_order = 0;  // 0 while running
  };
  void evict_terminal_overflow();  // under mutex_

  mutable std::mutex mutex_;
  std::vector<RunEntry> runs_;
  std::uint64_t finishes_ = 0;
};

// The process-wide registry, created on first use.
std::shared_ptr<SubAgentSpawnService> subagent_spawn_service();

// ---- tools ----

struct SubagentToolContext {
  std::optional<std::string> parent_conversation_id;
  std::optional<std::string> parent_tool_call_id;
  std::optional<std::string> aws_profile;
  std::optional<std::string> aws_region;
};

ToolOutput spawn_subagent_tool(const nlohmann::json& input, const SubagentToolContext& context);
ToolOutput list_subagent_runtimes_output();
ToolOutput wait_subagent_tool(const nlohmann::json& input);

// The whole seconds a wait may last: absent 45, then clamped to 1..60.
std::uint64_t wait_subagent_timeout_seconds(std::optional<std::uint64_t> requested);

// The dispatcher of the three tools, by exact name. Blocks the calling thread only inside
// wait_subagent (at most 60 s); safe to call from any thread, e.g. a relay's HTTP thread.
ToolOutput execute_subagent_relay_tool(std::string_view tool_name, const nlohmann::json& input,
                                       const SubagentToolContext& context);
// The same with the input as JSON text, read strictly (a key given twice is refused).
ToolOutput execute_subagent_relay_tool_text(std::string_view tool_name, std::string_view input,
                                            const SubagentToolContext& context);

}  // namespace zentova::app::subagent_spawn_service
