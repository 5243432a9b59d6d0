#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/application/agent_execution/agent_runtime_event_bus.hpp"
#include "desktop/application/native_runtime/native_runtime_neighbours.hpp"
#include "desktop/application/trace_runtime/trace_runtime.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"

namespace zentova::app::native_runtime::testing_support {

// A trace collector that also listens to runtime events, keeping what it is told in order.
class RecordingCollector final : public trace_runtime::TraceRunCollector,
                                 public agent_execution::AgentRuntimeEventListener {
 public:
  struct Persisted {
    std::string status;
    std::optional<std::string> error;
  };

  void record_phase_start(trace_runtime::RuntimePhase phase) override {
    add("start:" + std::string(trace_runtime::runtime_phase_name(phase)));
  }
  void record_phase_finish(trace_runtime::RuntimePhase phase) override {
    add("finish:" + std::string(trace_runtime::runtime_phase_name(phase)));
  }
  void set_effective_runtime_config_graph(
      std::optional<domain::EffectiveRuntimeConfigGraph> graph) override {
    std::lock_guard lock(mutex_);
    graph_ = std::move(graph);
  }
  void set_known_subagent_names(std::vector<std::string>) override {}
  void persist(std::string status, std::optional<std::string> error) override {
    std::lock_guard lock(mutex_);
    persisted_.push_back({std::move(status), std::move(error)});
    entries_.push_back("persist");
  }
  void on_runtime_event(agent_execution::AgentRuntimeEvent event,
                        const core::CancellationToken&) override {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::string(agent_execution::runtime_event_kind_name(event)));
    events_.push_back({std::move(event), std::chrono::steady_clock::now()});
  }

  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::pair<agent_execution::AgentRuntimeEvent, std::chrono::steady_clock::time_point>>
  events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Persisted> persisted() const {
    std::lock_guard lock(mutex_);
    return persisted_;
  }
  std::optional<domain::EffectiveRuntimeConfigGraph> graph() const {
    std::lock_guard lock(mutex_);
    return graph_;
  }

 private:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
  std::vector<std::pair<agent_execution::AgentRuntimeEvent, std::chrono::steady_clock::time_point>>
      events_;
  std::vector<Persisted> persisted_;
  std::optional<domain::EffectiveRuntimeConfigGraph> graph_;
};

// Answers "{prefix}{text}" for the input's "text".
class EchoTool final : public agent::ToolHandler {
 public:
  explicit EchoTool(std::string prefix) : prefix_(std::move(prefix)) {}
  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    return agent::ToolOutput::success(prefix_ + invocation.input.value("text", std::string()));
  }

 private:
  std::string prefix_;
};

// A package with the given tools (name, mutating), each an EchoTool.
inline RuntimePackageSnapshot package_with_tools(
    const std::vector<std::pair<std::string, bool>>& tools) {
  auto package = RuntimePackageSnapshot::empty_no_tools();
  for (const auto& [name, mutating] : tools) {
    agent::ToolSpec spec(name, "Echoes its text",
                         {{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}});
    spec.mutating = mutating;
    package.tool_schemas.push_back(infra::agent_tool_spec_to_json(spec));
    package.tool_runtime.registry.register_handler(name, std::make_shared<EchoTool>(name + ":"));
    package.tool_runtime.registry.register_spec(std::move(spec));
  }
  return package;
}

}  // namespace zentova::app::native_runtime::testing_support
