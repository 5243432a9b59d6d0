#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/error/domain_error.hpp"
#include "desktop/application/agent_execution/agent_runtime_event_bus.hpp"

// The listeners a stop request is announced to: the lifecycle extension process manager and the
// plugin hook manager of the enabled extensions. Both belong to the extension subsystems, which
// install them at start-up.
namespace zentova::app::agent_execution {

// Set once during set-up; none before (and in this build).
void set_lifecycle_extension_manager(std::shared_ptr<AgentRuntimeEventListener> manager);
std::shared_ptr<AgentRuntimeEventListener> lifecycle_extension_manager();

// Builds the plugin hook listener from the enabled extensions' hook records: a listener, none
// when there are no records, or the error text of package resolution.
using PluginHookListenerResolver =
    std::function<Result<std::shared_ptr<AgentRuntimeEventListener>, std::string>()>;

// Without a resolver the hook records answer kExtensionHooksNotAvailable.
void set_plugin_hook_listener_resolver(PluginHookListenerResolver resolver);
Result<std::shared_ptr<AgentRuntimeEventListener>, std::string> resolve_plugin_hook_listener();

}  // namespace zentova::app::agent_execution
