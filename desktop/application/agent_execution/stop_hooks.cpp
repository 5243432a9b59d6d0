#include "desktop/application/agent_execution/stop_hooks.hpp"

#include <mutex>

#include "desktop/application/agent_execution/neighbours.hpp"

namespace zentova::app::agent_execution {
namespace {

struct HookSlots {
  std::mutex mutex;
  std::shared_ptr<AgentRuntimeEventListener> lifecycle;
  std::shared_ptr<const PluginHookListenerResolver> resolver;
};

HookSlots& slots() {
  static auto* instance = new HookSlots();
  return *instance;
}

}  // namespace

void set_lifecycle_extension_manager(std::shared_ptr<AgentRuntimeEventListener> manager) {
  std::lock_guard lock(slots().mutex);
  slots().lifecycle = std::move(manager);
}

std::shared_ptr<AgentRuntimeEventListener> lifecycle_extension_manager() {
  std::lock_guard lock(slots().mutex);
  return slots().lifecycle;
}

void set_plugin_hook_listener_resolver(PluginHookListenerResolver resolver) {
  auto shared =
      resolver ? std::make_shared<const PluginHookListenerResolver>(std::move(resolver)) : nullptr;
  std::lock_guard lock(slots().mutex);
  slots().resolver = std::move(shared);
}

Result<std::shared_ptr<AgentRuntimeEventListener>, std::string> resolve_plugin_hook_listener() {
  std::shared_ptr<const PluginHookListenerResolver> resolver;
  {
    std::lock_guard lock(slots().mutex);
    resolver = slots().resolver;
  }
  if (!resolver) return tl::unexpected(std::string(kExtensionHooksNotAvailable));
  return (*resolver)();
}

}  // namespace zentova::app::agent_execution
