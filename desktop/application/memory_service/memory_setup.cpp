#include "desktop/application/memory_service/memory_setup.hpp"

#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/memory_embeddings.hpp"
#include "desktop/application/memory_service/memory_snapshot.hpp"
#include "desktop/application/memory_service/memory_snapshot_cache.hpp"
#include "desktop/application/memory_service/memory_tool_handler.hpp"
#include "desktop/infrastructure/settings/settings_runtime.hpp"

namespace zentova::app::memory_service {

void install_memory_agent_services() { install_memory_agent_tools(); }

void setup_memory_at_start() {
  auto& service = memory_service();
  if (auto ready = service.ensure_ready(); !ready) {
    service.logger().record(
        "WARN", "Failed to initialize the zentova-memory workspace: " + ready.error().to_string());
  }
  register_memory_snapshot_cache();
  service.set_change_observer(start_memory_snapshot_warmup);
  auto hooks = infra::settings_runtime_hooks();
  hooks.start_memory_snapshot_warmup = start_memory_snapshot_warmup;
  infra::set_settings_runtime_hooks(std::move(hooks));
  service.start_pending_page_reclassification_worker();
  start_memory_snapshot_warmup();
  start_local_embedding_warmup();
}

}  // namespace zentova::app::memory_service
