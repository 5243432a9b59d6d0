#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log/logger.hpp"

// Structured diagnostics: events with a level, a target, a message and named fields, and spans
// that time a stretch of work. They go to the tracing forward hook (the telemetry subsystem
// installs it) and to an optional structured observer; without either they cost a lock and a
// pointer copy.
namespace zentova::core {

struct TraceField {
  std::string name;
  std::string value;

  bool operator==(const TraceField&) const = default;
};

struct TraceEvent {
  TracingLevel level = TracingLevel::Info;
  std::string target;
  std::string message;
  std::vector<TraceField> fields;

  // The value of the field called `name`, or empty.
  std::string field(std::string_view name) const;
  // "message name=value name=value", the form handed to the tracing forward hook.
  std::string formatted() const;
};

using TraceEventObserver = std::function<void(const TraceEvent&)>;

// Receives every event as it is emitted (after the forward hook). Tests install one; the
// observer must be cheap and must not throw. Nothing is installed normally.
void set_trace_event_observer(TraceEventObserver observer);

void emit_trace_event(TraceEvent event);

inline void trace_warn(std::string target, std::string message,
                       std::vector<TraceField> fields = {}) {
  emit_trace_event({TracingLevel::Warn, std::move(target), std::move(message), std::move(fields)});
}

inline void trace_info(std::string target, std::string message,
                       std::vector<TraceField> fields = {}) {
  emit_trace_event({TracingLevel::Info, std::move(target), std::move(message), std::move(fields)});
}

// A named span (for example "chat.request"). Opening it emits a "span opened" event at the span's
// level with its fields; closing it (on destruction or close()) emits "span closed" with the
// fields recorded so far and "elapsed_ms".
class TraceSpan {
 public:
  TraceSpan(std::string name, std::vector<TraceField> fields = {},
            TracingLevel level = TracingLevel::Trace);
  ~TraceSpan();
  TraceSpan(const TraceSpan&) = delete;
  TraceSpan& operator=(const TraceSpan&) = delete;

  // Sets (or replaces) a field; it is reported when the span closes.
  void record(std::string name, std::string value);
  void close();
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::vector<TraceField> fields_;
  TracingLevel level_;
  std::chrono::steady_clock::time_point started_;
  bool closed_ = false;
};

}  // namespace zentova::core
