#include "desktop/application/agent_execution/app_control_handle.hpp"

#include <atomic>

namespace zentova::app::agent_execution {

namespace {
std::atomic<platform::AppHandle*>& handle_slot() {
  static std::atomic<platform::AppHandle*> slot{nullptr};
  return slot;
}
}  // namespace

void set_app_control_app_handle(platform::AppHandle* handle) {
  platform::AppHandle* expected = nullptr;
  handle_slot().compare_exchange_strong(expected, handle);
}

platform::AppHandle* app_control_app_handle() { return handle_slot().load(); }

}  // namespace zentova::app::agent_execution
