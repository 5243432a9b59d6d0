#include "desktop/cli/family_catalogue.hpp"

// One include per family library under desktop/cli/families/.
#include "desktop/cli/cli_repl.hpp"
#include "desktop/cli/families/approvals/approvals_family.hpp"
#include "desktop/cli/families/chat/chat_family.hpp"
#include "desktop/cli/families/conversations/conversations_family.hpp"
#include "desktop/cli/families/mcp/mcp_family.hpp"
#include "desktop/cli/families/memory/memory_family.hpp"
#include "desktop/cli/families/providers/providers_family.hpp"
#include "desktop/cli/families/sessions/sessions_family.hpp"
#include "desktop/cli/families/settings/settings_family.hpp"
#include "desktop/cli/families/system/system_family.hpp"
#include "desktop/cli/families/tools/tools_family.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_server.hpp"

namespace zentova::cli {

void register_cli_families(CliCatalogue& catalogue) {
  [[maybe_unused]] auto& families = catalogue.families;
  // One line per family, e.g.: register_settings_family(families);
  register_approvals_family(families);
  register_chat_family(families);
  register_conversations_family(families);
  register_mcp_family(families);
  register_memory_family(families);
  register_providers_family(families);
  register_sessions_family(families);
  register_settings_family(families);
  register_system_family(families);
  register_tools_family(families);
  catalogue.internal_mcp_bridge = [] { return infra::internal_mcp::run_internal_mcp_bridge(); };
  catalogue.repl = chat_repl_runner();
}

}  // namespace zentova::cli
