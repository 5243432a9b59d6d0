#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/cli_runtime/chat_event_output.hpp"
#include "desktop/cli_runtime/cli_settings.hpp"
#include "desktop/cli_runtime/turn_config.hpp"

// The command-line chat runtime: one configured provider and model with its chat configuration
// and conversation, the turn with approvals on the terminal, the one-shot headless turn that the
// chat family runs, and the interactive REPL.
namespace zentova::cli_runtime {

// "cli-" followed by this process's id: the conversation every command-line turn runs as.
std::string cli_run_id();

class CliRuntime {
 public:
  // Reads the settings, applies the experiment switches, starts the configured MCP servers and
  // configures the provider; fails with the registration's error text.
  static Result<CliRuntime, std::string> create(
      CliTurnArgs args, TerminalStreams streams = TerminalStreams::standard());

  Result<void, std::string> configure_chat_runtime();
  // Re-reads the settings and reconfigures; the history stays.
  Result<void, std::string> reload();
  void print_status() const;

  // One agent turn; on success the message and the reply join the history.
  Result<std::string, std::string> run_turn_with_images(
      const std::string& message, std::optional<std::vector<app::ImageData>> images,
      bool render_events);

  const CliTurnArgs& args() const { return args_; }
  const CliAppSettings& settings() const { return settings_; }
  const std::string& settings_path() const { return settings_path_; }
  const std::string& provider_id() const { return provider_id_; }
  const std::string& model_id() const { return model_id_; }
  const app::ChatConfig& chat_config() const { return chat_config_; }
  const std::vector<app::ChatMessage>& chat_history() const { return chat_history_; }
  void clear_history() { chat_history_.clear(); }

 private:
  CliRuntime() = default;

  CliTurnArgs args_;
  CliAppSettings settings_;
  std::string settings_path_;
  std::string provider_id_;
  std::string model_id_;
  app::ChatConfig chat_config_;
  std::vector<app::ChatMessage> chat_history_;
  std::optional<ProviderRegistrationRequest> registration_request_;
  TerminalStreams streams_ = TerminalStreams::standard();
};

// ---- the one-shot headless turn ----

struct InputAttachment {
  std::string kind;  // "image", "video", "audio", "document"
  std::string path;
};

struct CliChatTurnOutput {
  std::string reply;
  std::string provider_id;
  std::string model_id;
  std::size_t loaded_image_count = 0;
};

// Whether a run starts the background installers: always for the REPL, for one-shot turns and
// prewarm only with ZENTOVA_CLI_BACKGROUND_INSTALLS=1.
bool background_installs_enabled(bool one_shot);

// Prepares the input, builds a runtime for the one turn, records it in the session ledger when
// a session id is given (and stops itself when another process asks the session to stop), runs
// it and stops the MCP servers.
Result<CliChatTurnOutput, std::string> run_headless_chat_turn(
    const CliTurnArgs& args, const std::string& message,
    const std::vector<InputAttachment>& attachments);
Result<CliChatTurnOutput, std::string> run_headless_chat_turn_prepared(
    const CliTurnArgs& args, const std::string& message,
    std::optional<std::vector<app::ImageData>> images, std::size_t loaded_image_count);

// Stops the command-line turn of this process: its tools, processes and pending approvals.
void stop_cli_turn(const std::string& run_id);

// Starts the configured, enabled MCP servers one after another (errors are logged).
void start_configured_mcp_servers();
void stop_all_mcp_servers();

// ---- the REPL ----

// Runs one "/<family> ..." line; prints its own messages and envelope. An error ends the REPL
// (only a failure to write the envelope).
using ReplFamilyLine = std::function<Result<void, std::string>(const std::string& line)>;

// The interactive loop: status, prompt "zentova> ", chat turns with the conversation kept,
// /help /exit /quit /clear /status /reload and family lines. End of input is /exit. A failed
// turn prints "Error: <text>" on standard error and the loop goes on.
Result<void, std::string> run_chat_repl(CliTurnArgs args, const ReplFamilyLine& family_line,
                                        const std::function<void()>& print_help);

}  // namespace zentova::cli_runtime
