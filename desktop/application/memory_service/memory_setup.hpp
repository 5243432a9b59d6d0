#pragma once

// How memory joins the program: the agent-tool route at start and the start-up preparation.

namespace zentova::app::memory_service {

// Routes `tools call` of the eleven memory tools to the facade.
void install_memory_agent_services();

// Start-up: ensure_ready (a failure is a WARN line and start-up goes on), the change observer,
// the settings command's warm-up hook, the reclassification worker and one snapshot warm-up.
void setup_memory_at_start();

}  // namespace zentova::app::memory_service
