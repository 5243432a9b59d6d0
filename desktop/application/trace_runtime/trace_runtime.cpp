#include "desktop/application/trace_runtime/trace_runtime.hpp"

#include <mutex>

#include "core/text/text.hpp"

namespace zentova::app::trace_runtime {
namespace {

struct FactorySlot {
  std::mutex mutex;
  std::shared_ptr<const TraceRunCollectorFactory> factory;
};

FactorySlot& factory_slot() {
  static auto* slot = new FactorySlot();
  return *slot;
}

}  // namespace

std::string_view runtime_phase_name(RuntimePhase phase) {
  switch (phase) {
    case RuntimePhase::Assemble:
      return "assemble";
    case RuntimePhase::Start:
      return "start";
    case RuntimePhase::Stream:
      return "stream";
    case RuntimePhase::Tool:
      return "tool";
    case RuntimePhase::Persist:
      return "persist";
    case RuntimePhase::Resume:
      return "resume";
  }
  return "assemble";
}

TraceExecutionMetadata default_trace_metadata(std::string title, std::string runtime_label,
                                              std::string provider_label, std::string provider_id,
                                              std::string model_id, std::string display_name,
                                              nlohmann::json execution,
                                              nlohmann::json config_snapshot) {
  TraceExecutionMetadata metadata;
  metadata.title = std::move(title);
  metadata.runtime_label = std::move(runtime_label);
  metadata.provider_label = std::move(provider_label);
  metadata.provider_id = std::move(provider_id);
  metadata.model_id = std::move(model_id);
  metadata.display_name = std::move(display_name);
  metadata.execution = std::move(execution);
  metadata.config_snapshot = std::move(config_snapshot);
  return metadata;
}

nlohmann::json build_prompt_fingerprint(const std::optional<std::string>& system_prompt) {
  const std::string trimmed = system_prompt ? core::trim(*system_prompt) : std::string();
  if (trimmed.empty()) {
    return {{"hasSystemPrompt", false}, {"systemPromptHash", nullptr}, {"systemPromptLength", 0}};
  }
  return {{"hasSystemPrompt", true},
          {"systemPromptHash", core::sha256_hex(trimmed)},
          {"systemPromptLength", core::scalar_count(trimmed)}};
}

void set_trace_run_collector_factory(TraceRunCollectorFactory factory) {
  auto shared =
      factory ? std::make_shared<const TraceRunCollectorFactory>(std::move(factory)) : nullptr;
  auto& slot = factory_slot();
  std::lock_guard lock(slot.mutex);
  slot.factory = std::move(shared);
}

std::shared_ptr<TraceRunCollector> new_trace_run_collector(
    const std::string& run_id, TraceExecutionMetadata metadata,
    std::vector<std::string> known_subagent_names) {
  std::shared_ptr<const TraceRunCollectorFactory> factory;
  {
    auto& slot = factory_slot();
    std::lock_guard lock(slot.mutex);
    factory = slot.factory;
  }
  if (!factory) return nullptr;
  return (*factory)(run_id, std::move(metadata), std::move(known_subagent_names));
}

}  // namespace zentova::app::trace_runtime
