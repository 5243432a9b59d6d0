#pragma once

// Fakes for driving an Agent in process: a scripted model, a recording sink, scripted approvals,
// a switchable stop flag and tools made from lambdas.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/agent-core/src/agent/agent.hpp"
#include "modules/agent-core/src/agent/subagent_commands.hpp"

namespace zentova::agent::testing_support {

inline const char* event_name(const AgentEvent& event) {
  static const char* const kNames[] = {"TextDelta",         "ThinkingDelta", "ToolStart",
                                       "ToolComplete",      "ToolFailed",    "ToolApprovalRequired",
                                       "ToolDenied",        "SubAgentStart", "SubAgentComplete",
                                       "SubAgentError",     "BashOutput",    "IterationStart",
                                       "IterationComplete", "ToolResults",   "TokenUsage",
                                       "ContextCompacted",  "Complete",      "Error"};
  return kNames[event.index()];
}

class RecordingEmitter final : public EventEmitter {
 public:
  void emit(AgentEvent event) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }

  std::vector<AgentEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& event : events()) out.emplace_back(event_name(event));
    return out;
  }

  template <class E>
  std::vector<E> all() const {
    std::vector<E> out;
    for (const auto& event : events()) {
      if (const auto* typed = std::get_if<E>(&event)) out.push_back(*typed);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<AgentEvent> events_;
};

// Answers each model call with the next scripted step; the last step repeats when the script
// runs out. A step may block, emit through the sink or fail.
class ScriptedProvider final : public AgentProvider {
 public:
  using Step = std::function<tl::expected<AgentProviderResponse, std::string>(
      const std::vector<AgentMessage>&, EventEmitter&, const core::CancellationToken&)>;

  void then(Step step) { steps_.push_back(std::move(step)); }
  void then_reply(AgentProviderResponse response) {
    then([response](const auto&, auto&, const auto&) { return response; });
  }

  tl::expected<AgentProviderResponse, std::string> call(
      std::vector<AgentMessage> messages, const AgentConfig&, const std::string& model,
      const std::shared_ptr<EventEmitter>& events, const core::CancellationToken& cancel) override {
    Step step;
    {
      std::lock_guard lock(mutex_);
      received_.push_back(messages);
      models_.push_back(model);
      if (steps_.empty()) return tl::unexpected(std::string("script exhausted"));
      step = steps_.size() > 1 ? std::move(steps_.front()) : steps_.front();
      if (steps_.size() > 1) steps_.pop_front();
    }
    return step(messages, *events, cancel);
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return received_.size();
  }
  std::vector<std::vector<AgentMessage>> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Step> steps_;
  std::vector<std::vector<AgentMessage>> received_;
  std::vector<std::string> models_;
};

inline AgentProviderResponse reply(std::optional<std::string> content,
                                   std::vector<AgentToolCall> calls = {}) {
  AgentProviderResponse response;
  response.content = std::move(content);
  response.tool_calls = std::move(calls);
  return response;
}

// Prompts are answered from a script (Approved once it runs out); no opinion before that.
class ScriptedApprovals final : public ApprovalHandler {
 public:
  explicit ScriptedApprovals(std::vector<ApprovalDecision> answers = {})
      : answers_(answers.begin(), answers.end()) {}

  PreflightOutcome preflight_decision(const ApprovalRequest&) override {
    return PreflightOutcome::NoOpinion;
  }
  bool requires_explicit_approval(const ApprovalRequest&) override { return false; }
  void on_auto_approval(const ApprovalRequest&, AutoApprovalReason) override {}
  ApprovalDecision request_approval(ApprovalRequest request,
                                    const core::CancellationToken&) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    if (answers_.empty()) return ApprovalDecision::Approved;
    ApprovalDecision answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::vector<ApprovalRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ApprovalDecision> answers_;
  std::vector<ApprovalRequest> requests_;
};

// Stops when set, or from the N-th question on (1-based) when `stop_at_check` is given.
class FlagStop final : public StopChecker {
 public:
  bool should_stop() override {
    const std::size_t number = ++checks;
    if (stop_at_check != 0 && number >= stop_at_check) return true;
    return stopped.load();
  }

  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> checks{0};
  std::size_t stop_at_check = 0;
};

class LambdaTool final : public ToolHandler {
 public:
  explicit LambdaTool(std::function<ToolResult(ToolInvocation)> fn) : fn_(std::move(fn)) {}
  ToolResult handle(ToolInvocation invocation) override {
    ++calls;
    return fn_(std::move(invocation));
  }
  std::atomic<int> calls{0};

 private:
  std::function<ToolResult(ToolInvocation)> fn_;
};

inline std::shared_ptr<LambdaTool> echo_tool() {
  return std::make_shared<LambdaTool>([](ToolInvocation invocation) -> ToolResult {
    return ToolOutput::success(invocation.name + ":" + invocation.input.dump());
  });
}

inline ToolSpec tool_spec(std::string name, bool parallel_safe = false, bool mutating = false,
                          ToolSpecKind kind = ToolSpecKind::Standard) {
  ToolSpec spec(std::move(name), "test tool", nlohmann::json{{"type", "object"}});
  spec.parallel_safe = parallel_safe;
  spec.mutating = mutating;
  spec.kind = kind;
  return spec;
}

inline void add_tool(ToolRegistry& registry, ToolSpec spec, SharedToolHandler handler) {
  std::string name = spec.name;
  registry.register_spec(std::move(spec));
  if (handler) registry.register_handler(std::move(name), std::move(handler));
}

inline AgentToolCall call(std::string id, std::string name, nlohmann::json input = {}) {
  return AgentToolCall{std::move(id), std::move(name),
                       input.is_null() ? nlohmann::json::object() : std::move(input)};
}

// An agent over the given registry with recording collaborators; approval mode 0 unless set.
struct AgentFixture {
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::shared_ptr<RecordingEmitter> events = std::make_shared<RecordingEmitter>();
  std::shared_ptr<ScriptedApprovals> approvals = std::make_shared<ScriptedApprovals>();
  std::shared_ptr<FlagStop> stop = std::make_shared<FlagStop>();
  ToolRegistry registry;
  AgentConfig config;
  std::uint8_t approval_mode = 0;
  std::uint8_t depth = 0;
  std::shared_ptr<AgentHooks> hooks;
  std::shared_ptr<SubAgentRunner> runner;
  std::vector<SubAgentDefinition> definitions;

  // Every call is put to the user (mode 2), who answers from `answers`.
  void answer_prompts(std::vector<ApprovalDecision> answers) {
    approval_mode = 2;
    approvals = std::make_shared<ScriptedApprovals>(std::move(answers));
  }

  Agent build() {
    return AgentBuilder(provider, "test-model")
        .with_config(config)
        .with_tool_router(ToolRouter(registry))
        .with_optional_hooks(hooks)
        .with_subagent_runner(runner)
        .with_subagent_definitions(definitions)
        .with_approval_mode(approval_mode)
        .with_subagent_depth(depth)
        .build(events, approvals, stop);
  }
};

}  // namespace zentova::agent::testing_support
