#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/command/cli_family_registry.hpp"
#include "desktop/cli_runtime/cli_runtime.hpp"

namespace zentova::cli {

// What a chat command line asks to send.
struct CliChatRunRequest {
  std::string message;
  nlohmann::json contexts = nlohmann::json::array();
  std::vector<cli_runtime::InputAttachment> input_attachments;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> working_dir;
  std::optional<std::string> session_id;
  bool no_stream = false;
};

// Every check of a chat command line (run, send, prepare, resolve-context); reads the message
// and attachment files it names.
tl::expected<CliChatRunRequest, std::string> parse_chat_run_request(const CliCommand& command);

// "--session-id" value, else positional 1 unless it begins with "--", else
// "<command path> requires a session id as positional argument 1 or --session-id VALUE".
tl::expected<std::string, std::string> required_chat_session_id(const CliCommand& command);

// The turn the family hands a run to; the live one runs the headless turn in this process.
using HeadlessChatCliRunner =
    std::function<tl::expected<cli_runtime::CliChatTurnOutput, std::string>(
        cli_runtime::CliTurnArgs args, const std::string& message,
        const std::vector<cli_runtime::InputAttachment>& attachments)>;

CliCommandResponse execute_chat_command_with_runner(const CliCommand& command,
                                                    CliEventFormat event_format,
                                                    const HeadlessChatCliRunner& runner);

// `zentova --cli chat [run|send|repl|prepare|resolve-context|prewarm|close-session|stop|events]`.
void register_chat_family(CliFamilyRegistry& registry);

}  // namespace zentova::cli
