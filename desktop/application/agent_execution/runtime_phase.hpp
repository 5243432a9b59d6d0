#pragma once

#include <memory>
#include <optional>
#include <string>

#include "desktop/application/trace_runtime/trace_runtime.hpp"

// The runtime turns' handle on phase timing and trace persistence. Without a collector (an
// untraced run) every operation does nothing.
namespace zentova::app::agent_execution {

using trace_runtime::RuntimePhase;
using trace_runtime::TraceRunCollector;

// Keeps one phase open until finish() or destruction, whichever comes first; closes it once.
class RuntimePhaseGuard {
 public:
  RuntimePhaseGuard(std::shared_ptr<TraceRunCollector> collector, RuntimePhase phase);
  ~RuntimePhaseGuard();
  RuntimePhaseGuard(RuntimePhaseGuard&& other) noexcept;
  RuntimePhaseGuard& operator=(RuntimePhaseGuard&&) = delete;
  RuntimePhaseGuard(const RuntimePhaseGuard&) = delete;
  RuntimePhaseGuard& operator=(const RuntimePhaseGuard&) = delete;

  void finish();
  RuntimePhase phase() const { return phase_; }

 private:
  std::shared_ptr<TraceRunCollector> collector_;
  RuntimePhase phase_;
  bool finished_ = false;
};

class RuntimePhaseTracker {
 public:
  explicit RuntimePhaseTracker(std::shared_ptr<TraceRunCollector> collector = nullptr)
      : collector_(std::move(collector)) {}

  RuntimePhaseGuard start_phase(RuntimePhase phase) const;
  // Persists the run's trace with "success" or "error" and the error text; never fails.
  void persist(std::string status, std::optional<std::string> error) const;
  const std::shared_ptr<TraceRunCollector>& collector() const { return collector_; }

 private:
  std::shared_ptr<TraceRunCollector> collector_;
};

}  // namespace zentova::app::agent_execution
