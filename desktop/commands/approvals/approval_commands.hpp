#pragma once

#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

// approve_tool_use: the window's answer to a "tool-approval-request".
void register_approval_commands(CommandTable& table);

// The body of approve_tool_use over a given broker: answers the request and emits
// "tool-approval-decision" to every window, or gives the {"code","message"} error record.
CommandOutput approve_tool_use(app::tool_approval::ApprovalBrokerService& broker,
                               platform::EventSink* windows, const std::string& window_label,
                               const std::string& request_id, const std::string& decision);

}  // namespace zentova::commands
