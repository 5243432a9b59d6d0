#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "desktop/platform/event_sink.hpp"

// The agent's view of the window: the window pushes a snapshot of its client-side state, the
// agent reads allowed paths of it, searches the commands the window accepts and dispatches
// approved ones back as the window event "agent-app-control:command".
namespace zentova::app::app_state {

inline constexpr const char* kAppControlCommandEvent = "agent-app-control:command";

// The Extensions workspace write that "extensions.workspace.apply_response" makes before the
// command goes to the window: nothing on success, else the error's display text.
using ExtensionsResponseWriter = std::function<std::optional<std::string>(const std::string&)>;

class AppStateService {
 public:
  struct Options {
    // The window shell; default: the process-wide slot.
    std::function<platform::EventSink*()> events;
    // Default: the Extensions workspace service, which is not available yet in this build.
    ExtensionsResponseWriter write_extensions_response;
    std::chrono::milliseconds handle_retry_wait{150};
  };

  AppStateService();
  explicit AppStateService(Options options);

  // Replaces the cached snapshot; refuses what is not an object. Secret-looking values are
  // masked first, so no agent can read them back.
  std::optional<std::string> sync_for_tooling(const nlohmann::json& payload);

  std::string overview_for_tool() const;
  std::string get_path_for_tool(const nlohmann::json& input) const;
  std::string search_actions_for_tool(const nlohmann::json& input) const;
  std::string dispatch_action_for_tool(const nlohmann::json& input) const;

 private:
  Options options_;
  mutable std::shared_mutex mutex_;
  nlohmann::json snapshot_;
};

// The process-wide service, created on first use.
AppStateService& app_state_service();

// Hands the four agent tools of the built-in tool set to the process-wide service.
void install_app_state_tools();

// The window shell's handle, stored once during start-up.
void set_app_state_app_handle(platform::EventSink* handle);
platform::EventSink* app_state_app_handle();

// ---- the rules the operations share ----

// The nine roots the agent may read below.
const std::vector<std::string>& available_paths();
std::vector<nlohmann::json> builtin_command_catalog();
std::vector<std::string> builtin_approved_command_types();
void normalize_approved_command_types(std::vector<std::string>& types);
std::optional<nlohmann::json> extract_command_for_dispatch(const nlohmann::json& input);
std::vector<nlohmann::json> command_catalog_from_cache_or_defaults(const nlohmann::json& snapshot);
std::vector<std::string> approved_command_types_from_cache_or_defaults(
    const nlohmann::json& snapshot);
// The settings key a "settings." command may not change on the agent's behalf, if it names
// one (as a member name or a text anywhere in the command).
std::optional<std::string> protected_setting_in(const nlohmann::json& command);

}  // namespace zentova::app::app_state
