#include "core/log/trace_event.hpp"

#include <memory>
#include <mutex>

namespace zentova::core {
namespace {

std::mutex& observer_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::shared_ptr<const TraceEventObserver>& observer_slot() {
  static auto* slot = new std::shared_ptr<const TraceEventObserver>();
  return *slot;
}

}  // namespace

std::string TraceEvent::field(std::string_view name) const {
  for (const auto& f : fields) {
    if (f.name == name) return f.value;
  }
  return {};
}

std::string TraceEvent::formatted() const {
  std::string out = message;
  for (const auto& f : fields) out.append(" ").append(f.name).append("=").append(f.value);
  return out;
}

void set_trace_event_observer(TraceEventObserver observer) {
  auto shared =
      observer ? std::make_shared<const TraceEventObserver>(std::move(observer)) : nullptr;
  std::lock_guard lock(observer_mutex());
  observer_slot() = std::move(shared);
}

void emit_trace_event(TraceEvent event) {
  try {
    forward_trace_record(event.level, event.target, event.formatted());
    std::shared_ptr<const TraceEventObserver> observer;
    {
      std::lock_guard lock(observer_mutex());
      observer = observer_slot();
    }
    if (observer && *observer) (*observer)(event);
  } catch (...) {
    // Diagnostics never reach the caller.
  }
}

TraceSpan::TraceSpan(std::string name, std::vector<TraceField> fields, TracingLevel level)
    : name_(std::move(name)),
      fields_(std::move(fields)),
      level_(level),
      started_(std::chrono::steady_clock::now()) {
  emit_trace_event({level_, name_, "span opened", fields_});
}

TraceSpan::~TraceSpan() { close(); }

void TraceSpan::record(std::string name, std::string value) {
  for (auto& f : fields_) {
    if (f.name == name) {
      f.value = std::move(value);
      return;
    }
  }
  fields_.push_back({std::move(name), std::move(value)});
}

void TraceSpan::close() {
  if (closed_) return;
  closed_ = true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started_)
                           .count();
  auto fields = fields_;
  fields.push_back({"elapsed_ms", std::to_string(elapsed)});
  emit_trace_event({level_, name_, "span closed", std::move(fields)});
}

}  // namespace zentova::core
