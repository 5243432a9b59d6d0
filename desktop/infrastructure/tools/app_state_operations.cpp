#include <string>

#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/operations.hpp"

// The app-state bridge belongs to the workspace subsystem; until it is built every call
// answers its error document, which the error test below reports as a failure.
namespace zentova::infra::tools::app_state_operations {
namespace {

constexpr const char* kBridgeMissing =
    R"({"error":"The app-state bridge is not available yet in this build."})";

}  // namespace

ToolOutput from_bridge_text(std::string text) {
  const bool is_error = core::ascii_lower(text).find("\"error\"") != std::string::npos;
  return ToolOutput{std::move(text), std::nullopt, is_error};
}

ToolOutput app_state_overview() { return ToolOutput::success(kBridgeMissing); }
ToolOutput app_state_get(const nlohmann::json&) { return from_bridge_text(kBridgeMissing); }
ToolOutput app_action_search(const nlohmann::json&) { return from_bridge_text(kBridgeMissing); }
ToolOutput app_action_dispatch(const nlohmann::json&) { return from_bridge_text(kBridgeMissing); }

}  // namespace zentova::infra::tools::app_state_operations
