#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "modules/agent-core/src/agent/agent.hpp"
#include "modules/agent-core/src/agent/loop_support.hpp"

namespace zentova::agent {
namespace {

constexpr const char* kAbortedCallText =
    "Tool execution aborted because the user stopped the agent.";
constexpr const char* kStoppedCallText =
    "Tool execution stopped because the user stopped the agent.";

bool is_delegation(const ToolSpec& spec) { return spec.kind == ToolSpecKind::SubAgentSpawn; }

std::string id_or_fallback(const AgentToolCall& call, std::size_t index) {
  return core::is_blank(call.id) ? fallback_tool_call_id(call.name, index) : call.id;
}

std::size_t at_least_one(std::size_t limit) { return limit == 0 ? 1 : limit; }

std::string what_of_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

std::optional<BeforeToolCallDecision> Agent::before_tool_call(const AgentToolCall& call,
                                                              const ToolSpec& spec) const {
  if (!parts_.hooks) return std::nullopt;
  return parts_.hooks->before_tool_call({call, spec});
}

ToolOutput Agent::apply_after_tool_call_hooks(const AgentToolCall& call, const ToolSpec& spec,
                                              ToolOutput output) const {
  if (!parts_.hooks) return output;
  std::optional<ToolOutput> replacement = parts_.hooks->after_tool_call({call, spec, output});
  return replacement ? std::move(*replacement) : std::move(output);
}

ToolOutput Agent::dispatch_ordinary(const PreparedToolCall& prepared,
                                    const core::CancellationToken& cancel) const {
  ToolInvocation invocation{prepared.call.id,
                            prepared.call.name,
                            prepared.call.input,
                            parts_.config.working_dir,
                            prepared.purpose,
                            parts_.config.conversation_id,
                            cancel};
  ToolResult result =
      parts_.tool_router.dispatch_resolved(prepared.call.name, std::move(invocation));
  if (result) return std::move(*result);
  return ToolOutput::error("Tool execution failed: " + result.error().debug_string());
}

IndexedToolResult Agent::execute_prepared_tool(PreparedToolCall prepared,
                                               const std::vector<AgentMessage>& history,
                                               const core::CancellationToken& cancel) const {
  const AgentToolCall& call = prepared.call;
  events_->emit(events::ToolStart{call.id, call.name, prepared.purpose, call.input});

  ToolOutput output;
  try {
    switch (prepared.spec.kind) {
      case ToolSpecKind::SubAgentSpawn:
        output = execute_subagent_tool(call, history, cancel);
        break;
      case ToolSpecKind::SubAgentControl:
        output = execute_subagent_control_tool(call, cancel);
        break;
      default:
        output = dispatch_ordinary(prepared, cancel);
        break;
    }
    output = apply_after_tool_call_hooks(call, prepared.spec, std::move(output));
  } catch (...) {
    // Collaborators are not supposed to throw; if one does, the call still gets its result.
    output = ToolOutput::error("Tool execution failed: " + what_of_current_exception());
  }

  if (!output.images || output.images->empty()) {
    ScreenshotExtraction extracted = extract_screenshot_image(call.name, output.output);
    output.output = std::move(extracted.text);
    output.images = std::move(extracted.images);
  }

  if (output.is_error) {
    events_->emit(events::ToolFailed{call.id, call.name, output.output});
  } else {
    events_->emit(events::ToolComplete{call.id, call.name, output.output, output.images});
  }
  return IndexedToolResult{prepared.index,
                           AgentToolResult{call.id, call.name, std::move(output.output),
                                           std::move(output.images), output.is_error}};
}

std::vector<IndexedToolResult> Agent::execute_parallel_group(
    std::vector<PreparedToolCall> group, const std::vector<AgentMessage>& history,
    const core::CancellationToken& cancel) const {
  std::vector<IndexedToolResult> finished;
  if (group.empty()) return finished;
  if (group.size() == 1) {
    finished.push_back(execute_prepared_tool(std::move(group.front()), history, cancel));
    return finished;
  }

  std::size_t limit = at_least_one(parts_.config.max_parallel_tools);
  if (std::any_of(group.begin(), group.end(),
                  [](const PreparedToolCall& prepared) { return is_delegation(prepared.spec); })) {
    limit = std::min(limit, at_least_one(parts_.config.max_parallel_subagents));
  }

  finished.reserve(group.size());
  std::mutex finished_mutex;
  std::vector<IndexedToolResult> unstarted;  // what each call reports if its job never runs
  for (const auto& prepared : group) {
    unstarted.push_back(
        {prepared.index,
         AgentToolResult::error(prepared.call.id, prepared.call.name, kStoppedCallText)});
  }
  {
    core::BoundedGroup workers(limit, core::Runtime::global(), cancel);
    for (auto& prepared : group) {
      // The group outlives every job (wait below), so the jobs may borrow from this frame.
      workers.spawn([this, &history, &cancel, &finished, &finished_mutex,
                     prepared = std::move(prepared)]() mutable {
        IndexedToolResult result = execute_prepared_tool(std::move(prepared), history, cancel);
        std::lock_guard lock(finished_mutex);
        finished.push_back(std::move(result));
      });
    }
    workers.wait();
  }
  // A cancelled run drops the jobs that had not started; each call still gets a result.
  if (finished.size() < unstarted.size()) {
    std::vector<bool> done(unstarted.size(), false);
    for (const auto& result : finished) {
      for (std::size_t i = 0; i < unstarted.size(); ++i) {
        if (unstarted[i].index == result.index) done[i] = true;
      }
    }
    for (std::size_t i = 0; i < unstarted.size(); ++i) {
      if (!done[i]) finished.push_back(std::move(unstarted[i]));
    }
  }
  return finished;
}

ToolBatchOutcome Agent::execute_tools(const std::vector<AgentToolCall>& calls,
                                      const std::optional<std::string>& purpose,
                                      const std::vector<AgentMessage>& history,
                                      const core::CancellationToken& cancel) const {
  ToolBatchOutcome outcome;
  std::vector<IndexedToolResult> results;
  std::vector<PreparedToolCall> prepared;
  results.reserve(calls.size());

  auto record_error = [&](std::size_t index, std::string id, std::string name, std::string text) {
    results.push_back(
        {index, AgentToolResult::error(std::move(id), std::move(name), std::move(text))});
  };

  for (std::size_t index = 0; index < calls.size(); ++index) {
    if (should_stop(cancel)) {
      outcome.stopped = true;
      break;
    }
    AgentToolCall call = calls[index];
    const ToolRegistry& registry = parts_.tool_router.registry();
    std::string name = registry.resolve_tool_name(call.name).value_or(call.name);
    const ToolSpec* spec = registry.find_spec(name);
    if (spec == nullptr) {
      std::string text = "Unknown tool: " + name;
      events_->emit(events::ToolFailed{call.id, name, text});
      record_error(index, call.id, std::move(name), std::move(text));
      continue;
    }
    call.name = std::move(name);

    if (auto decision = before_tool_call(call, *spec)) {
      if (auto* block = std::get_if<hook_decision::Block>(&*decision)) {
        events_->emit(events::ToolDenied{call.id, call.name, block->reason});
        record_error(index, call.id, call.name, std::move(block->reason));
        continue;
      }
      if (auto* replace = std::get_if<hook_decision::ReplaceInput>(&*decision)) {
        call.input = std::move(replace->input);
      }
    }

    ApprovalDecision decision;
    {
      std::unique_lock lock(orchestration_->mutex);
      ApprovalPlan plan = orchestration_->orchestrator.plan_approval(
          *spec, call, parts_.config.approved_tools, *approval_handler_);
      lock.unlock();
      if (plan.is_prompt()) {
        events_->emit(events::ToolApprovalRequired{call.id, call.name, call.input});
        decision = approval_handler_->request_approval(std::move(plan).take_request(), cancel);
        lock.lock();
        orchestration_->orchestrator.record_prompt_decision(*spec, decision);
      } else {
        decision = plan.decision();
      }
    }

    if (decision == ApprovalDecision::Denied) {
      std::string text =
          "Tool '" + call.name + "' was not approved by the user. The tool was not executed.";
      events_->emit(events::ToolDenied{call.id, call.name, text});
      record_error(index, call.id, call.name, std::move(text));
      continue;
    }
    if (decision == ApprovalDecision::Abort) {
      std::string text =
          "Tool '" + call.name + "' was aborted by the user. The agent run was stopped.";
      events_->emit(events::ToolDenied{call.id, call.name, text});
      record_error(index, call.id, call.name, std::move(text));
      for (auto& ready : prepared) {
        record_error(ready.index, ready.call.id, ready.call.name, kAbortedCallText);
      }
      prepared.clear();
      for (std::size_t later = index + 1; later < calls.size(); ++later) {
        record_error(later, id_or_fallback(calls[later], later), calls[later].name,
                     kAbortedCallText);
      }
      outcome.aborted = true;
      break;
    }
    prepared.push_back(PreparedToolCall{std::move(call), *spec, purpose, index});
  }

  std::size_t position = 0;
  while (!outcome.stopped && position < prepared.size()) {
    if (should_stop(cancel)) {
      outcome.stopped = true;
      break;
    }
    if (prepared[position].spec.parallel_safe) {
      std::size_t end = position + 1;
      while (end < prepared.size() && prepared[end].spec.parallel_safe) ++end;
      std::vector<PreparedToolCall> group(std::make_move_iterator(prepared.begin() + position),
                                          std::make_move_iterator(prepared.begin() + end));
      for (auto& result : execute_parallel_group(std::move(group), history, cancel)) {
        results.push_back(std::move(result));
      }
      position = end;
    } else {
      results.push_back(execute_prepared_tool(std::move(prepared[position]), history, cancel));
      ++position;
    }
  }

  if (outcome.stopped) {
    std::vector<bool> answered(calls.size(), false);
    for (const auto& result : results) answered[result.index] = true;
    for (std::size_t index = 0; index < calls.size(); ++index) {
      if (answered[index]) continue;
      record_error(index, id_or_fallback(calls[index], index), calls[index].name, kStoppedCallText);
    }
  }

  std::stable_sort(
      results.begin(), results.end(),
      [](const IndexedToolResult& a, const IndexedToolResult& b) { return a.index < b.index; });
  outcome.results.reserve(results.size());
  for (auto& result : results) outcome.results.push_back(std::move(result.result));
  return outcome;
}

}  // namespace zentova::agent
