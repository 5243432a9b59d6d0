#include "modules/agent-core/src/agent/agent.hpp"

#include <chrono>
#include <limits>
#include <utility>
#include <variant>

#include "core/json/json.hpp"
#include "core/runtime/runtime.hpp"
#include "modules/agent-core/src/agent/loop_support.hpp"
#include "modules/agent-core/src/agent_tokens.hpp"

namespace zentova::agent {
namespace {

constexpr auto kStopPollInterval = std::chrono::milliseconds(100);
constexpr std::uint32_t kLoopGuardThreshold = 3;

// Stands in for a missing approval handler: nothing is approved by asking.
class DenyingApprovalHandler final : public ApprovalHandler {
 public:
  PreflightOutcome preflight_decision(const ApprovalRequest&) override {
    return PreflightOutcome::NoOpinion;
  }
  bool requires_explicit_approval(const ApprovalRequest&) override { return false; }
  void on_auto_approval(const ApprovalRequest&, AutoApprovalReason) override {}
  ApprovalDecision request_approval(ApprovalRequest, const core::CancellationToken&) override {
    return ApprovalDecision::Denied;
  }
};

// The provider's view of the run's sink. Closed when the loop stops waiting for the call, so a
// call that is still streaming after a stop cannot add events behind the run's Complete.
class GatedEmitter final : public EventEmitter {
 public:
  explicit GatedEmitter(std::shared_ptr<EventEmitter> inner) : inner_(std::move(inner)) {}

  void emit(AgentEvent event) override {
    std::lock_guard lock(mutex_);
    if (open_) inner_->emit(std::move(event));
  }

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

 private:
  std::shared_ptr<EventEmitter> inner_;
  std::mutex mutex_;
  bool open_ = true;
};

using BatchSignature = std::vector<std::pair<std::string, std::string>>;

BatchSignature batch_signature(const std::vector<AgentToolCall>& calls) {
  BatchSignature signature;
  signature.reserve(calls.size());
  for (const auto& call : calls) signature.emplace_back(call.name, core::dump_json(call.input));
  return signature;
}

bool has_text(const std::optional<std::string>& text) { return text && !text->empty(); }

// How a model call ended.
struct ModelStopped {};
struct ModelCancelled {};
using ModelOutcome = std::variant<AgentProviderResponse, std::string, ModelStopped, ModelCancelled>;

}  // namespace

// ---- Builder -----------------------------------------------------------------------------------

AgentBuilder::AgentBuilder(std::shared_ptr<AgentProvider> provider, std::string model) {
  parts_.model = std::move(model);
  parts_.provider = std::move(provider);
}

AgentBuilder AgentBuilder::with_config(AgentConfig config) && {
  parts_.config = std::move(config);
  return std::move(*this);
}

AgentBuilder AgentBuilder::with_tool_router(ToolRouter router) && {
  parts_.tool_router = std::move(router);
  return std::move(*this);
}

AgentBuilder AgentBuilder::with_optional_hooks(std::shared_ptr<AgentHooks> hooks) && {
  parts_.hooks = std::move(hooks);
  return std::move(*this);
}

AgentBuilder AgentBuilder::with_subagent_runner(std::shared_ptr<SubAgentRunner> runner) && {
  parts_.subagent_runner = std::move(runner);
  return std::move(*this);
}

AgentBuilder AgentBuilder::with_subagent_definitions(
    std::vector<SubAgentDefinition> definitions) && {
  std::map<std::string, SubAgentDefinition> by_name;
  for (auto& definition : definitions) {
    std::string name = definition.name;
    by_name.insert_or_assign(std::move(name), std::move(definition));
  }
  parts_.subagent_definitions = std::move(by_name);
  return std::move(*this);
}

AgentBuilder AgentBuilder::with_approval_mode(std::uint8_t mode) && {
  approval_mode_ = mode;
  return std::move(*this);
}

AgentBuilder AgentBuilder::with_subagent_depth(std::uint8_t depth) && {
  parts_.subagent_depth = depth;
  return std::move(*this);
}

Agent AgentBuilder::build(std::shared_ptr<EventEmitter> events,
                          std::shared_ptr<ApprovalHandler> approvals,
                          std::shared_ptr<StopChecker> stop_checker) && {
  return Agent(std::move(*this), std::move(events), std::move(approvals), std::move(stop_checker));
}

Agent::Agent(AgentBuilder&& builder, std::shared_ptr<EventEmitter> events,
             std::shared_ptr<ApprovalHandler> approvals, std::shared_ptr<StopChecker> stop_checker)
    : parts_(std::move(builder.parts_)),
      events_(events ? std::move(events) : std::make_shared<NoOpEmitter>()),
      approval_handler_(approvals ? std::move(approvals)
                                  : std::make_shared<DenyingApprovalHandler>()),
      stop_checker_(stop_checker ? std::move(stop_checker) : std::make_shared<NeverStop>()),
      orchestration_(std::make_unique<Orchestration>()) {
  orchestration_->orchestrator =
      ToolOrchestrator(approval_prompt_policy_from_mode(builder.approval_mode_));
}

ApprovalPromptPolicy Agent::approval_policy() const {
  std::lock_guard lock(orchestration_->mutex);
  return orchestration_->orchestrator.prompt_policy();
}

std::size_t Agent::session_approval_count() const {
  std::lock_guard lock(orchestration_->mutex);
  return orchestration_->orchestrator.approvals().size();
}

bool Agent::should_stop(const core::CancellationToken& cancel) const {
  return cancel.is_cancelled() || stop_checker_->should_stop();
}

std::optional<CompactionResult> Agent::maybe_compact_messages_with_preserved_edges(
    std::vector<AgentMessage>& messages, std::size_t preserved_head,
    std::size_t preserved_tail) const {
  return compact_messages_with_preserved_edges(parts_.config, messages, preserved_head,
                                               preserved_tail);
}

std::vector<AgentMessage> Agent::build_subagent_context(
    const std::vector<AgentMessage>& parent_messages, const SubAgentContextPolicy& policy) const {
  return agent::build_subagent_context(parent_messages, policy);
}

std::vector<AgentMessage> Agent::prepare_provider_messages(
    const std::vector<AgentMessage>& history) const {
  if (!parts_.hooks) return history;
  BeforeModelCallResult hooked = parts_.hooks->before_model_call({parts_.model, history});
  std::vector<AgentMessage> messages = std::move(hooked.prepend_messages);
  if (hooked.replacement_messages) {
    messages.insert(messages.end(), std::make_move_iterator(hooked.replacement_messages->begin()),
                    std::make_move_iterator(hooked.replacement_messages->end()));
  } else {
    messages.insert(messages.end(), history.begin(), history.end());
  }
  messages.insert(messages.end(), std::make_move_iterator(hooked.append_messages.begin()),
                  std::make_move_iterator(hooked.append_messages.end()));
  return messages;
}

// ---- The turn loop ------------------------------------------------------------------------------

namespace {

// Runs the blocking provider call on the blocking pool and waits for it, asking the stop checker
// between waits of at most 100 ms. An abandoned call is cancelled and left to finish on its own.
ModelOutcome call_model_racing_stop(const std::shared_ptr<AgentProvider>& provider,
                                    std::vector<AgentMessage> messages, const AgentConfig& config,
                                    const std::string& model,
                                    const std::shared_ptr<EventEmitter>& events,
                                    StopChecker& stop_checker,
                                    const core::CancellationToken& cancel) {
  auto gate = std::make_shared<GatedEmitter>(events);
  core::CancellationToken call_cancel = cancel.child();
  auto task = core::Runtime::global().spawn_blocking(
      [provider, messages = std::move(messages), config, model, gate, call_cancel]() mutable {
        std::shared_ptr<EventEmitter> sink = gate;
        return provider->call(std::move(messages), config, model, sink, call_cancel);
      });

  auto abandon = [&] {
    gate->close();
    call_cancel.cancel();
  };
  auto finished =
      [&](core::TaskResult<tl::expected<AgentProviderResponse, std::string>> done) -> ModelOutcome {
    gate->close();
    if (cancel.is_cancelled()) return ModelCancelled{};
    if (!done) return done.error();  // the call threw, or never started (runtime shut down)
    if (!*done) return std::move(done->error());
    return std::move(**done);
  };

  if (auto done = task.wait_for(std::chrono::nanoseconds(0))) return finished(std::move(*done));
  while (true) {
    if (cancel.is_cancelled()) {
      abandon();
      return ModelCancelled{};
    }
    if (stop_checker.should_stop()) {
      abandon();
      return ModelStopped{};
    }
    if (auto done = task.wait_for(kStopPollInterval)) return finished(std::move(*done));
  }
}

}  // namespace

tl::expected<std::string, AgentError> Agent::run_message(
    std::vector<AgentMessage> history, AgentMessage user_message,
    const core::CancellationToken& cancel) const {
  auto end_with = [&](std::string text) -> tl::expected<std::string, AgentError> {
    events_->emit(events::Complete{text});
    return text;
  };
  auto abandoned = [] { return tl::unexpected(AgentError::stopped()); };

  if (cancel.is_cancelled()) return abandoned();
  if (stop_checker_->should_stop()) return end_with(kAgentStoppedText);
  if (!parts_.provider) return tl::unexpected(AgentError::configuration("no model provider"));

  history.push_back(std::move(user_message));
  std::uint32_t iteration = 0;
  std::string final_text;
  std::optional<BatchSignature> previous_signature;
  std::uint32_t repeat_count = 0;

  while (true) {
    if (cancel.is_cancelled()) return abandoned();
    if (stop_checker_->should_stop()) return end_with(kAgentStoppedText);

    if (iteration < std::numeric_limits<std::uint32_t>::max()) ++iteration;
    if (parts_.config.max_iterations && iteration > *parts_.config.max_iterations) {
      const std::string limit = std::to_string(*parts_.config.max_iterations);
      events_->emit(events::Error{"Max tool iterations (" + limit + ") reached"});
      final_text = "**[Reached " + limit +
                   " tool call limit]** The agent made multiple tool calls but reached the "
                   "iteration limit.";
      return end_with(final_text);
    }
    events_->emit(events::IterationStart{iteration, parts_.config.max_iterations});

    if (auto compaction = maybe_compact_messages_with_preserved_edges(history, 0, 0)) {
      events_->emit(events::ContextCompacted{compaction->before_tokens, compaction->after_tokens});
      events_->emit(events::TokenUsage{AgentTokenUsage{
          "estimated", std::nullopt, compaction->after_tokens, 0, compaction->after_tokens}});
    }

    std::vector<AgentMessage> messages = prepare_provider_messages(history);
    if (cancel.is_cancelled()) return abandoned();
    const std::uint32_t input_estimate = estimate_total_tokens(messages);

    ModelOutcome outcome =
        call_model_racing_stop(parts_.provider, std::move(messages), parts_.config, parts_.model,
                               events_, *stop_checker_, cancel);
    if (std::holds_alternative<ModelCancelled>(outcome)) return abandoned();
    if (std::holds_alternative<ModelStopped>(outcome)) return end_with(kAgentStoppedText);
    if (auto* failure = std::get_if<std::string>(&outcome)) {
      return tl::unexpected(AgentError::provider(std::move(*failure)));
    }
    AgentProviderResponse response = std::move(std::get<AgentProviderResponse>(outcome));

    normalize_tool_call_ids(response.tool_calls);

    if (response.usage) {
      events_->emit(events::TokenUsage{*response.usage});
    } else {
      const std::uint32_t output_estimate =
          response.content ? estimate_text_tokens(*response.content) : 0;
      events_->emit(events::TokenUsage{
          AgentTokenUsage{"estimated", std::nullopt, input_estimate, output_estimate,
                          saturating_add(input_estimate, output_estimate)}});
    }
    if (parts_.config.show_thinking && has_text(response.reasoning)) {
      events_->emit(events::ThinkingDelta{*response.reasoning});
    }
    if (has_text(response.content)) final_text = *response.content;
    events_->emit(events::IterationComplete{response, iteration});

    if (response.tool_calls.empty()) {
      if (!final_text.empty()) return end_with(final_text);
      return tl::unexpected(AgentError::empty_response());
    }

    history.push_back(
        AgentMessage::text(AgentRole::Assistant, response.content.value_or(std::string()))
            .with_tool_calls(response.tool_calls));

    BatchSignature signature = batch_signature(response.tool_calls);
    if (previous_signature && *previous_signature == signature) {
      ++repeat_count;
    } else {
      previous_signature = std::move(signature);
      repeat_count = 1;
    }
    if (repeat_count >= kLoopGuardThreshold) {
      std::vector<AgentToolResult> results;
      results.reserve(response.tool_calls.size());
      for (const auto& call : response.tool_calls) {
        results.push_back(AgentToolResult::error(
            call.id, call.name,
            "Repeated identical tool call halted by the loop guard; not executed."));
      }
      events_->emit(events::ToolResults{results});
      for (auto& result : results) history.push_back(tool_result_message(std::move(result)));
      const std::string times = std::to_string(kLoopGuardThreshold);
      events_->emit(events::Error{"Aborting run: the model issued the same tool call batch " +
                                  times + " times in a row with no progress"});
      final_text = "**[Loop guard]** The agent repeated the identical tool call batch " + times +
                   " times in a row and was stopped.";
      return end_with(final_text);
    }

    std::optional<std::string> purpose;
    if (has_text(response.content)) purpose = response.content;
    ToolBatchOutcome batch = execute_tools(response.tool_calls, purpose, history, cancel);
    if (cancel.is_cancelled()) return abandoned();

    const bool stopped = !batch.aborted && (batch.stopped || stop_checker_->should_stop());
    events_->emit(events::ToolResults{batch.results});
    for (auto& result : batch.results) history.push_back(tool_result_message(std::move(result)));
    if (batch.aborted) return end_with(kAgentAbortedText);
    if (stopped) return end_with(kAgentStoppedText);
  }
}

}  // namespace zentova::agent
