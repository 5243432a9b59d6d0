#pragma once

#include <memory>
#include <mutex>

namespace zentova::app::agent_execution {

// A process-wide slot through which a subsystem installs its implementation of a neighbour's
// interface at start-up; readers take a shared reference under the lock and call it outside.
template <class T>
struct ServiceSlot {
  std::mutex mutex;
  std::shared_ptr<const T> value;

  void set(std::shared_ptr<const T> next) {
    std::lock_guard lock(mutex);
    value = std::move(next);
  }
  std::shared_ptr<const T> get() {
    std::lock_guard lock(mutex);
    return value;
  }
};

}  // namespace zentova::app::agent_execution
