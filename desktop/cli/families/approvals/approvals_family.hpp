#pragma once

#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"

namespace zentova::cli {

// `zentova --cli approvals [show|pending|test|respond|clear-session|clear-all]`: the approval
// settings, a dry run of the approval pipeline on one tool call, and the pending requests and
// session approvals of this process's broker.
void register_approvals_family(CliFamilyRegistry& registry);

CliCommandResponse execute_approvals_command_with_repo_and_broker(
    const CliCommand& command, const infra::AppSettingsRepository& repo,
    app::tool_approval::ApprovalBrokerService& broker);

}  // namespace zentova::cli
