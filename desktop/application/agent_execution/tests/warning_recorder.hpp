#pragma once

#include <mutex>
#include <vector>

#include "core/log/trace_event.hpp"

namespace zentova::app::agent_execution::testing_support {

// Collects the warning-level trace events emitted while it lives.
class WarningRecorder {
 public:
  WarningRecorder() {
    core::set_trace_event_observer([this](const core::TraceEvent& event) {
      if (event.level != core::TracingLevel::Warn) return;
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    });
  }
  ~WarningRecorder() { core::set_trace_event_observer(nullptr); }
  WarningRecorder(const WarningRecorder&) = delete;
  WarningRecorder& operator=(const WarningRecorder&) = delete;

  std::vector<core::TraceEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<core::TraceEvent> events_;
};

}  // namespace zentova::app::agent_execution::testing_support
