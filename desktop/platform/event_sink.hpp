#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentova::platform {

// Where named events with a JSON payload go: the window shell, the command line's printers, or
// a recording sink in tests. Implementations must be callable from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
  // As emit, for callers that must know whether the event went out: the failure's text, or
  // nothing when it was delivered. Sinks that cannot fail deliver and answer nothing.
  virtual std::optional<std::string> try_emit(std::string_view name,
                                              const nlohmann::json& payload) {
    emit(name, payload);
    return std::nullopt;
  }
};

// Drops every event.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
  bool operator==(const RecordedEvent&) const = default;
};

// Keeps every event in order of emission, for tests and for the headless shell.
class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), payload});
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The payloads of the events called `name`, in order.
  std::vector<nlohmann::json> payloads_of(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& event : events_) {
      if (event.name == name) out.push_back(event.payload);
    }
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;
};

}  // namespace zentova::platform
