#pragma once

namespace zentova::platform {
class AppHandle;
}

// The application handle that desktop start-up records once, for services that look a window
// up by label. Empty in command-line and internal MCP bridge modes.
namespace zentova::app::agent_execution {

// The first store wins; later ones are ignored.
void set_app_control_app_handle(platform::AppHandle* handle);
platform::AppHandle* app_control_app_handle();

}  // namespace zentova::app::agent_execution
