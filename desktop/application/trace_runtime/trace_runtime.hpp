#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"

// What the agent runtimes need of the trace run collector: the metadata of a traced run, the
// collector's interface and the slot through which the trace subsystem supplies collectors.
// Until a factory is installed every run is untraced (the factory answers no collector) and the
// runtimes skip their trace steps.
namespace zentova::app::trace_runtime {

// The phases a run measures; the trace shows each by its name.
enum class RuntimePhase : std::uint8_t { Assemble, Start, Stream, Tool, Persist, Resume };

// "assemble", "start", "stream", "tool", "persist", "resume".
std::string_view runtime_phase_name(RuntimePhase phase);

// The metadata of a traced run, carried unchanged in both execution request kinds.
struct TraceExecutionMetadata {
  std::string title;
  std::string runtime_label;
  std::string provider_label;
  std::string provider_id;
  std::string model_id;
  std::string display_name;
  nlohmann::json execution = nlohmann::json::object();
  nlohmann::json config_snapshot = nlohmann::json::object();
  std::optional<domain::EffectiveRuntimeConfigGraph> effective_runtime_config;

  bool operator==(const TraceExecutionMetadata&) const = default;
};

TraceExecutionMetadata default_trace_metadata(std::string title, std::string runtime_label,
                                              std::string provider_label, std::string provider_id,
                                              std::string model_id, std::string display_name,
                                              nlohmann::json execution,
                                              nlohmann::json config_snapshot);

// {"hasSystemPrompt","systemPromptHash","systemPromptLength"} of the trimmed prompt: the SHA-256
// and the character count when it is not blank, else false, null and 0.
nlohmann::json build_prompt_fingerprint(const std::optional<std::string>& system_prompt);

// The per-run collector. Shared by the turn, its phase guards and its callbacks; implementations
// lock their own state and never fail their callers.
class TraceRunCollector {
 public:
  virtual ~TraceRunCollector() = default;
  virtual void record_phase_start(RuntimePhase phase) = 0;
  virtual void record_phase_finish(RuntimePhase phase) = 0;
  virtual void set_effective_runtime_config_graph(
      std::optional<domain::EffectiveRuntimeConfigGraph> graph) = 0;
  virtual void set_known_subagent_names(std::vector<std::string> names) = 0;
  // A graph of a supporting model run (a sub-agent, a tool's own model call) for the trace.
  virtual void record_supporting_runtime_config_graph(domain::EffectiveRuntimeConfigGraph) {}
  // Builds the run's trace payload with the status ("success" or "error") and hands it on.
  // Blocks at most a few seconds; every failure is logged by the collector and swallowed.
  virtual void persist(std::string status, std::optional<std::string> error) = 0;
};

using TraceRunCollectorFactory = std::function<std::shared_ptr<TraceRunCollector>(
    const std::string& run_id, TraceExecutionMetadata metadata,
    std::vector<std::string> known_subagent_names)>;

// Installed by the trace subsystem at start-up; an empty function removes it.
void set_trace_run_collector_factory(TraceRunCollectorFactory factory);

// A new collector for the run, or none when no trace subsystem is installed (untraced run).
std::shared_ptr<TraceRunCollector> new_trace_run_collector(
    const std::string& run_id, TraceExecutionMetadata metadata,
    std::vector<std::string> known_subagent_names = {});

}  // namespace zentova::app::trace_runtime
