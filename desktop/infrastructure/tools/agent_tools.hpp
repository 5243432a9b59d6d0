#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/logger.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/domain/tools/tool_definition.hpp"

// The one entry through which a built-in tool operation runs by name.
namespace zentova::infra::tools {

using domain::tools::ToolOutput;

// The context of one call: the conversation's folder and id, and the token that ends waits
// (searches, child programs) when the call is stopped.
struct ToolExecutionContext {
  std::optional<std::string> working_dir;
  std::optional<std::string> conversation_id;
  core::CancellationToken cancel;
};

class AgentTools {
 public:
  explicit AgentTools(core::Logger logger = core::Logger()) : logger_(std::move(logger)) {}

  // Logs the call, fills in run_command's "working_dir", and runs the operation. Every
  // outcome is an output; an unknown name gives "Unknown tool: {name}". The operations report
  // failures as outputs; callers at a thread or process boundary still catch what a defect
  // might throw.
  ToolOutput execute_with_context(std::string_view tool_name, const nlohmann::json& input,
                                  const ToolExecutionContext& context) const;
  ToolOutput execute_with_context(std::string_view tool_name, const nlohmann::json& input,
                                  std::optional<std::string> working_dir,
                                  std::optional<std::string> conversation_id) const;

  // Whether the danger policy denies the command: the built-in command policy unless another
  // check was installed (an empty check restores the built-in one).
  static bool is_command_blocked(std::string_view command);
  static void set_command_blocked_check(std::function<bool(std::string_view)> check);

  // Every name the executor runs.
  static const std::vector<std::string_view>& executor_tool_names();

 private:
  core::Logger logger_;
};

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary; no marker.
std::string truncate_output_to_utf8_boundary(std::string_view text, std::size_t max_bytes);

// The app-state bridge behind app_state_overview, app_state_get, app_action_search and
// app_action_dispatch; each answers its text. Installed by the bridge's service; until then the
// four tools answer that the bridge is not available.
struct AppStateBridge {
  std::function<std::string()> overview;
  std::function<std::string(const nlohmann::json&)> get_path;
  std::function<std::string(const nlohmann::json&)> search_actions;
  std::function<std::string(const nlohmann::json&)> dispatch_action;
};
void set_app_state_bridge(AppStateBridge bridge);

// The runner of tools another service owns (the memory tools): the executor hands it the calls
// of the names it was installed with. Until one is installed those names are unknown tools.
using ServiceToolRunner =
    std::function<ToolOutput(std::string_view tool_name, const nlohmann::json& input)>;
void set_service_tool_runner(std::vector<std::string> names, ServiceToolRunner runner);

}  // namespace zentova::infra::tools
