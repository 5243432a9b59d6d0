#include <memory>
#include <mutex>
#include <string>

#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/operations.hpp"

// The four tools hand their input to the installed app-state bridge and answer its text.
namespace zentova::infra::tools {

namespace {

constexpr const char* kBridgeMissing =
    R"({"error":"The app-state bridge is not available yet in this build."})";

std::mutex g_mutex;
std::shared_ptr<const AppStateBridge> g_bridge;

std::shared_ptr<const AppStateBridge> bridge() {
  std::lock_guard lock(g_mutex);
  return g_bridge;
}

}  // namespace

void set_app_state_bridge(AppStateBridge installed) {
  std::lock_guard lock(g_mutex);
  g_bridge = std::make_shared<const AppStateBridge>(std::move(installed));
}

namespace app_state_operations {

ToolOutput from_bridge_text(std::string text) {
  const bool is_error = core::ascii_lower(text).find("\"error\"") != std::string::npos;
  return ToolOutput{std::move(text), std::nullopt, is_error};
}

// The overview is never marked failed.
ToolOutput app_state_overview() {
  auto b = bridge();
  return ToolOutput::success(b && b->overview ? b->overview() : std::string(kBridgeMissing));
}
ToolOutput app_state_get(const nlohmann::json& input) {
  auto b = bridge();
  return from_bridge_text(b && b->get_path ? b->get_path(input) : std::string(kBridgeMissing));
}
ToolOutput app_action_search(const nlohmann::json& input) {
  auto b = bridge();
  return from_bridge_text(b && b->search_actions ? b->search_actions(input)
                                                 : std::string(kBridgeMissing));
}
ToolOutput app_action_dispatch(const nlohmann::json& input) {
  auto b = bridge();
  return from_bridge_text(b && b->dispatch_action ? b->dispatch_action(input)
                                                  : std::string(kBridgeMissing));
}

}  // namespace app_state_operations
}  // namespace zentova::infra::tools
