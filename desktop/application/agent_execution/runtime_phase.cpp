#include "desktop/application/agent_execution/runtime_phase.hpp"

namespace zentova::app::agent_execution {

RuntimePhaseGuard::RuntimePhaseGuard(std::shared_ptr<TraceRunCollector> collector,
                                     RuntimePhase phase)
    : collector_(std::move(collector)), phase_(phase) {}

RuntimePhaseGuard::RuntimePhaseGuard(RuntimePhaseGuard&& other) noexcept
    : collector_(std::move(other.collector_)), phase_(other.phase_), finished_(other.finished_) {
  other.finished_ = true;
}

RuntimePhaseGuard::~RuntimePhaseGuard() { finish(); }

void RuntimePhaseGuard::finish() {
  if (finished_) return;
  finished_ = true;
  if (collector_) collector_->record_phase_finish(phase_);
}

RuntimePhaseGuard RuntimePhaseTracker::start_phase(RuntimePhase phase) const {
  if (collector_) collector_->record_phase_start(phase);
  return RuntimePhaseGuard(collector_, phase);
}

void RuntimePhaseTracker::persist(std::string status, std::optional<std::string> error) const {
  if (!collector_) return;
  collector_->persist(std::move(status), std::move(error));
}

}  // namespace zentova::app::agent_execution
