#include "desktop/cli/command/cli_family.hpp"

#include <array>

namespace zentova::cli {
namespace {

constexpr CliSubcommandEntry kChatSubcommands[] = {
    {"run", "Send a chat message and return the reply"},
    {"send", "Alias for run"},
    {"repl", "Start an interactive REPL session"},
    {"prepare", "Resolve context without sending"},
    {"resolve-context", "Alias for prepare"},
    {"prewarm", "Pre-warm a headless chat session"},
    {"close-session", "Close a headless chat session"},
    {"stop", "Stop an in-progress chat turn"},
    {"events", "Stream events from a headless session"},
};
constexpr CliSubcommandEntry kApprovalsSubcommands[] = {
    {"show", "Show a pending approval request"},
    {"pending", "List all pending approval requests"},
    {"test", "Send a test approval request"},
    {"respond", "Respond to an approval request"},
    {"clear-session", "Clear approvals for a session"},
    {"clear-all", "Clear all pending approvals"},
};
constexpr CliSubcommandEntry kProvidersSubcommands[] = {
    {"list", "List registered providers"},
    {"models", "List models for a provider"},
    {"fetch-models", "Fetch fresh model list from provider"},
    {"acp-availability", "Check ACP runtime availability"},
    {"install-acp", "Install the ACP runtime"},
    {"acp-agents", "List available ACP agents"},
    {"credentials", "Manage provider credentials"},
};
constexpr CliSubcommandEntry kMcpSubcommands[] = {
    {"path", "Show the MCP config file path"},
    {"load", "Load MCP config from file"},
    {"init", "Initialize MCP config"},
    {"save", "Save current MCP config"},
    {"status", "Show MCP server status"},
    {"running", "List running MCP servers"},
    {"tools", "List tools from a running server"},
    {"start", "Start an MCP server"},
    {"stop", "Stop an MCP server"},
    {"stop-all", "Stop all MCP servers"},
    {"call", "Call a tool on an MCP server"},
    {"install-deeplink", "Install an MCP server via deeplink"},
    {"canvas", "Canvas MCP connection commands"},
};
constexpr CliSubcommandEntry kToolsSubcommands[] = {
    {"list", "List built-in app tools"},
    {"get", "Get a tool by name"},
    {"call", "Call a tool by name"},
};
constexpr CliSubcommandEntry kCliToolsSubcommands[] = {
    {"snapshot", "Snapshot the CLI tools registry"},
    {"bootstrap", "Bootstrap CLI tools"},
    {"upsert", "Upsert a CLI tool"},
    {"delete", "Delete a CLI tool"},
};
constexpr CliSubcommandEntry kMemorySubcommands[] = {
    {"summary", "Show memory summary"},
    {"list", "List memory entries"},
    {"areas", "List memory areas"},
    {"tags", "List memory tags"},
    {"mounts", "List memory mounts"},
    {"folders", "Memory folder commands"},
    {"pages", "List memory pages"},
    {"page", "Get a memory page"},
    {"detail", "Get memory entry detail"},
    {"content", "Get memory entry content"},
    {"search", "Search memory"},
    {"recall-preview", "Preview a recall operation"},
    {"snapshot", "Take a memory snapshot"},
    {"atlas", "Memory atlas commands"},
    {"sleep", "Memory sleep commands"},
    {"organize", "Organize memory"},
    {"delete", "Delete a memory entry"},
    {"delete-many", "Delete multiple memory entries"},
    {"clear-all", "Clear all memory"},
};
constexpr CliSubcommandEntry kTasksSubcommands[] = {
    {"list", "List scheduled tasks"},
    {"get", "Get a scheduled task"},
    {"create", "Create a scheduled task"},
    {"schedule-thread-monitor", "Create a scheduled thread monitor"},
    {"update", "Update a scheduled task"},
    {"delete", "Delete a scheduled task"},
    {"toggle", "Toggle a scheduled task"},
    {"enable", "Enable a scheduled task"},
    {"disable", "Disable a scheduled task"},
    {"run", "Run a scheduled task now"},
    {"history", "Task run history commands"},
    {"daemon", "Task daemon commands"},
};
constexpr CliSubcommandEntry kWorkflowsSubcommands[] = {
    {"list", "List saved workflows"},    {"get", "Get a saved workflow"},
    {"run", "Run a workflow"},           {"run-saved", "Run a saved workflow by id"},
    {"validate", "Validate a workflow"}, {"describe-supported", "List supported workflow nodes"},
    {"save", "Save a workflow"},         {"delete", "Delete a workflow"},
    {"stop", "Stop a running workflow"}, {"import", "Import a workflow"},
    {"export", "Export a workflow"},
};
constexpr CliSubcommandEntry kGitReviewSubcommands[] = {
    {"local-status", "Show local git status"},
    {"local-refs", "List local git refs"},
    {"local-review-context", "Build local git review context"},
    {"local-capture-turn-snapshot", "Capture a local turn snapshot"},
    {"local-turn-delta", "Build a local turn-delta review context"},
    {"local-undo-turn", "Undo a local turn using a captured undo id"},
    {"local-worktrees", "List local git worktrees"},
    {"local-checkout-branch", "Check out a local branch"},
    {"local-create-worktree", "Create a local worktree"},
    {"local-remove-worktree", "Remove a local worktree"},
    {"remote-status", "Show remote git status"},
    {"remote-refs", "List remote git refs"},
    {"remote-review-context", "Build remote git review context"},
    {"remote-capture-turn-snapshot", "Capture a remote turn snapshot"},
    {"remote-turn-delta", "Build a remote turn-delta review context"},
    {"chapter-report", "Load or save a durable chapter report"},
};
constexpr CliSubcommandEntry kRemoteWorkspaceSubcommands[] = {
    {"ssh-hosts", "List SSH config hosts"},
    {"ssh-config-path", "Prepare and print the SSH config path"},
    {"open-ssh-config", "Report GUI-only SSH config opening as unsupported"},
    {"resolve-home", "Resolve a remote host home directory"},
    {"probe", "Probe a remote workspace"},
    {"list-directory", "List one remote workspace directory"},
    {"list-files", "List remote workspace files"},
    {"read-file", "Read a remote text file"},
    {"read-image", "Read a remote image file"},
    {"read-binary", "Read a remote binary file"},
};
constexpr CliSubcommandEntry kCodeNavigationSubcommands[] = {
    {"workspace-status", "Inspect code navigation workspace support"},
    {"server-status", "Inspect language server support"},
    {"install-server", "Install a local language server"},
    {"document-symbols", "Read document symbols through LSP"},
    {"hover", "Read hover content through LSP"},
    {"definition", "Read definitions through LSP"},
    {"references", "Read references through LSP"},
    {"shutdown", "Shut down managed language servers"},
};
constexpr CliSubcommandEntry kAgentsSubcommands[] = {
    {"list", "List agents"},
    {"discover", "Discover agents from a folder"},
    {"get", "Get an agent by name"},
    {"save", "Save an agent"},
    {"delete", "Delete an agent"},
    {"run", "Run an agent"},
    {"history", "Agent run history commands"},
};
constexpr CliSubcommandEntry kSkillsSubcommands[] = {
    {"list", "List skills"},      {"read", "Read a skill"},     {"create", "Create a skill"},
    {"update", "Update a skill"}, {"delete", "Delete a skill"}, {"uninstall", "Uninstall a skill"},
};
constexpr CliSubcommandEntry kConversationsSubcommands[] = {
    {"list", "List conversations"},  {"load", "Load a conversation"},
    {"save", "Save a conversation"}, {"delete", "Delete a conversation"},
    {"fork", "Fork a conversation"},
};
constexpr CliSubcommandEntry kSessionsSubcommands[] = {
    {"last", "Get the last session"},
    {"search", "Search sessions"},
    {"read", "Read a session"},
};
constexpr CliSubcommandEntry kScratchpadSubcommands[] = {
    {"open", "Open the scratchpad"},
    {"append", "Append to the scratchpad"},
    {"cleanup", "Clean up old scratchpad files"},
};
constexpr CliSubcommandEntry kMessagingSubcommands[] = {
    {"config", "Show messaging config"},
    {"configure", "Configure messaging"},
    {"send", "Send a message"},
    {"test", "Test messaging configuration"},
    {"telegram-status", "Show Telegram status"},
    {"whatsapp-status", "Show WhatsApp status"},
    {"stop-telegram", "Stop the Telegram listener"},
    {"stop-whatsapp", "Stop the WhatsApp listener"},
};
constexpr CliSubcommandEntry kImessageSubcommands[] = {
    {"access", "Check iMessage access"},
    {"db-path", "Show iMessage database path"},
    {"conversations", "List iMessage conversations"},
    {"read", "Read iMessages from a conversation"},
    {"search", "Search iMessages"},
    {"send", "Send an iMessage"},
    {"send-file", "Send a file via iMessage"},
    {"send-group", "Send a group iMessage"},
    {"react", "React to an iMessage"},
    {"tapback", "Send an iMessage tapback"},
    {"typing", "Control iMessage typing indicator"},
    {"watcher-config", "Show iMessage watcher config"},
    {"configure-watcher", "Configure iMessage watcher"},
    {"check-new", "Check for new iMessages"},
    {"start-checker", "Start the iMessage checker"},
};
constexpr CliSubcommandEntry kRemoteMessagesSubcommands[] = {
    {"status", "Show remote messages status"},
    {"list", "List remote messages"},
    {"conversations", "Remote message conversation commands"},
    {"read-image", "Read an image from a remote message"},
    {"process-next", "Process the next remote message"},
    {"fail", "Mark a remote message as failed"},
};
constexpr CliSubcommandEntry kChannelsSubcommands[] = {
    {"status", "Show channel status"},
    {"conversations", "Channel conversation commands"},
};
constexpr CliSubcommandEntry kChannelConversationsSubcommands[] = {
    {"status", "Show channel conversation status"},
    {"list", "List channel conversations"},
    {"get", "Get a channel conversation"},
    {"resolve", "Resolve a channel conversation"},
};
constexpr CliSubcommandEntry kChannelMessagesSubcommands[] = {
    {"status", "Show channel messages status"},
    {"list", "List channel messages"},
    {"get", "Get a channel message"},
    {"send", "Send a channel message"},
    {"retry", "Retry a failed channel message"},
};
constexpr CliSubcommandEntry kNostrSubcommands[] = {
    {"status", "Show Nostr status"},      {"save", "Save Nostr settings"},
    {"publish", "Publish a Nostr event"}, {"restart", "Restart the Nostr relay"},
    {"start", "Start the Nostr relay"},   {"stop", "Stop the Nostr relay"},
};
constexpr CliSubcommandEntry kExtensionsSubcommands[] = {
    {"list", "List installed extensions"},
    {"tabs", "List extension tabs"},
    {"settings", "Extension settings commands"},
    {"theme-css", "Get extension theme CSS"},
    {"asset", "Get an extension asset"},
    {"secrets", "Extension secrets commands"},
    {"prepare-voice-models", "Prepare voice models"},
    {"enable", "Enable an extension"},
    {"disable", "Disable an extension"},
    {"lumtap-spaces", "List Lumtap spaces"},
    {"prepare-lumtap-module", "Prepare a Lumtap module"},
    {"action", "Run an extension action"},
    {"command", "Run an extension command"},
    {"publish-app-event", "Publish an app event to extensions"},
};
constexpr CliSubcommandEntry kPluginsSubcommands[] = {
    {"list", "List installed plugins"}, {"catalog", "Show the plugin catalog"},
    {"install", "Install a plugin"},    {"uninstall", "Uninstall a plugin"},
    {"enable", "Enable a plugin"},      {"disable", "Disable a plugin"},
};
constexpr CliSubcommandEntry kSettingsSubcommands[] = {
    {"path", "Show the settings file path"},
    {"get", "Get a settings value"},
    {"defaults", "Show default settings"},
    {"set", "Set a settings value"},
    {"patch", "Patch settings with a JSON fragment"},
};
constexpr CliSubcommandEntry kIntegrationsSubcommands[] = {
    {"list", "List available integrations"},
    {"google", "Google integration commands"},
    {"contacts", "Contacts integration commands"},
    {"apple-calendar", "Apple Calendar commands"},
};
constexpr CliSubcommandEntry kSelfEvolutionSubcommands[] = {
    {"overview", "Show self-evolution overview"},
    {"run", "Run a self-evolution cycle"},
    {"run-policy", "Self-evolution run policy commands"},
    {"data-sources", "Self-evolution data source commands"},
    {"model-config", "Self-evolution model config commands"},
    {"criteria", "Self-evolution criteria commands"},
    {"proposals", "Self-evolution proposal commands"},
    {"runs", "Self-evolution run history commands"},
    {"timeline", "Show self-evolution timeline"},
    {"impact", "Show self-evolution impact"},
    {"learnings", "Self-evolution learnings commands"},
    {"reason-codes", "Show self-evolution reason codes"},
    {"events", "Stream self-evolution events"},
};
constexpr CliSubcommandEntry kLocalInferenceSubcommands[] = {
    {"status", "Show local inference status"},
    {"models", "List downloaded models"},
    {"catalog", "Show the model catalog"},
    {"install-runtime", "Install the local inference runtime"},
    {"download", "Download a model"},
    {"delete", "Delete a downloaded model"},
    {"start", "Start the local inference server"},
    {"stop", "Stop the local inference server"},
    {"endpoint", "Show the inference endpoint URL"},
    {"chat", "Chat using local inference"},
};
constexpr CliSubcommandEntry kSpotlightSubcommands[] = {
    {"query", "Query the Spotlight index"},  {"settings", "Show Spotlight settings"},
    {"attach", "Attach a Spotlight result"}, {"resolve-context", "Resolve a Spotlight context"},
    {"open", "Open a Spotlight result"},     {"icon", "Get a Spotlight result icon"},
};
constexpr CliSubcommandEntry kTerminalSubcommands[] = {
    {"context", "Get terminal context"},
    {"ssh-hosts", "List SSH hosts"},
    {"tmux", "tmux integration commands"},
};
constexpr CliSubcommandEntry kTracesSubcommands[] = {
    {"search", "Search traces"},
    {"read", "Read a trace"},
    {"ensure-service", "Ensure the trace service is running"},
    {"list", "List traces"},
    {"logs", "Get trace logs"},
    {"eval", "Evaluate a trace"},
    {"dashboard", "Get trace dashboard data"},
};
constexpr CliSubcommandEntry kEvaluationsSubcommands[] = {
    {"run", "Run an agent harness evaluation suite"},
    {"turns", "Classify conversation turn outcomes"},
};
constexpr CliSubcommandEntry kTelemetrySubcommands[] = {
    {"status", "Show telemetry status"},
    {"start", "Start telemetry collection"},
    {"stop", "Stop telemetry collection"},
    {"reload", "Reload telemetry configuration"},
};
constexpr CliSubcommandEntry kSystemSubcommands[] = {
    {"status", "Show system status"},
    {"permissions", "System permissions commands"},
    {"virtual-display", "Manage virtual display"},
    {"keep-awake", "Control system keep-awake"},
    {"silent-tools", "Toggle silent tool mode"},
    {"process-count", "Get agent process count"},
    {"experiments", "Experiment flag commands"},
    {"file-exists", "Check if a file exists"},
    {"expand-path", "Expand a path with ~ substitution"},
    {"agent-file", "Get agent file info"},
    {"data-reset", "Preview or execute a data reset"},
};
constexpr CliSubcommandEntry kDesktopSubcommands[] = {
    {"status", "Show desktop status"},
    {"open", "Open a desktop window"},
};
constexpr CliSubcommandEntry kLumtapSubcommands[] = {
    {"load", "Load a Lumtap workspace"},    {"save", "Save a Lumtap workspace"},
    {"resources", "List Lumtap resources"}, {"datasets", "List Lumtap datasets"},
    {"get", "Get a Lumtap artifact"},       {"import", "Import a Lumtap artifact"},
    {"refresh", "Refresh Lumtap data"},
};

struct FamilyDescriptor {
  CliFamily family;
  std::string_view name;
  std::span<const CliSubcommandEntry> subcommands;
};

constexpr std::array<FamilyDescriptor, kCliFamilyCount> kFamilies = {{
    {CliFamily::Chat, "chat", kChatSubcommands},
    {CliFamily::Approvals, "approvals", kApprovalsSubcommands},
    {CliFamily::Providers, "providers", kProvidersSubcommands},
    {CliFamily::Mcp, "mcp", kMcpSubcommands},
    {CliFamily::Tools, "tools", kToolsSubcommands},
    {CliFamily::CliTools, "cli-tools", kCliToolsSubcommands},
    {CliFamily::Memory, "memory", kMemorySubcommands},
    {CliFamily::Tasks, "tasks", kTasksSubcommands},
    {CliFamily::Workflows, "workflows", kWorkflowsSubcommands},
    {CliFamily::GitReview, "git-review", kGitReviewSubcommands},
    {CliFamily::RemoteWorkspace, "remote-workspace", kRemoteWorkspaceSubcommands},
    {CliFamily::CodeNavigation, "code-navigation", kCodeNavigationSubcommands},
    {CliFamily::Agents, "agents", kAgentsSubcommands},
    {CliFamily::Skills, "skills", kSkillsSubcommands},
    {CliFamily::Conversations, "conversations", kConversationsSubcommands},
    {CliFamily::Sessions, "sessions", kSessionsSubcommands},
    {CliFamily::Scratchpad, "scratchpad", kScratchpadSubcommands},
    {CliFamily::Messaging, "messaging", kMessagingSubcommands},
    {CliFamily::Imessage, "imessage", kImessageSubcommands},
    {CliFamily::RemoteMessages, "remote-messages", kRemoteMessagesSubcommands},
    {CliFamily::Channels, "channels", kChannelsSubcommands},
    {CliFamily::ChannelConversations, "channel-conversations", kChannelConversationsSubcommands},
    {CliFamily::ChannelMessages, "channel-messages", kChannelMessagesSubcommands},
    {CliFamily::Nostr, "nostr", kNostrSubcommands},
    {CliFamily::Extensions, "extensions", kExtensionsSubcommands},
    {CliFamily::Plugins, "plugins", kPluginsSubcommands},
    {CliFamily::Settings, "settings", kSettingsSubcommands},
    {CliFamily::Integrations, "integrations", kIntegrationsSubcommands},
    {CliFamily::SelfEvolution, "self-evolution", kSelfEvolutionSubcommands},
    {CliFamily::LocalInference, "local-inference", kLocalInferenceSubcommands},
    {CliFamily::Spotlight, "spotlight", kSpotlightSubcommands},
    {CliFamily::Terminal, "terminal", kTerminalSubcommands},
    {CliFamily::Traces, "traces", kTracesSubcommands},
    {CliFamily::Evaluations, "evaluations", kEvaluationsSubcommands},
    {CliFamily::Telemetry, "telemetry", kTelemetrySubcommands},
    {CliFamily::System, "system", kSystemSubcommands},
    {CliFamily::Desktop, "desktop", kDesktopSubcommands},
    {CliFamily::Lumtap, "lumtap", kLumtapSubcommands},
}};

constexpr std::array<CliFamily, kCliFamilyCount> kFamilyOrder = [] {
  std::array<CliFamily, kCliFamilyCount> order{};
  for (std::size_t i = 0; i < kFamilies.size(); ++i) order[i] = kFamilies[i].family;
  return order;
}();

// The table is indexed by the enumeration value; this keeps the two in step.
constexpr bool families_in_declaration_order() {
  for (std::size_t i = 0; i < kFamilies.size(); ++i) {
    if (static_cast<std::size_t>(kFamilies[i].family) != i) return false;
  }
  return true;
}
static_assert(families_in_declaration_order());

const FamilyDescriptor& descriptor(CliFamily family) {
  return kFamilies[static_cast<std::size_t>(family)];
}

}  // namespace

std::span<const CliFamily> all_cli_families() { return kFamilyOrder; }

std::string_view cli_family_name(CliFamily family) { return descriptor(family).name; }

std::span<const CliSubcommandEntry> cli_family_subcommands(CliFamily family) {
  return descriptor(family).subcommands;
}

bool cli_family_has_subcommand(CliFamily family, std::string_view word) {
  for (const auto& entry : descriptor(family).subcommands) {
    if (entry.word == word) return true;
  }
  return false;
}

std::optional<CliFamily> cli_family_from_name(std::string_view name) {
  for (const auto& family : kFamilies) {
    if (family.name == name) return family.family;
  }
  return std::nullopt;
}

std::string unknown_subcommand_error(CliFamily family, std::string_view word) {
  const auto& d = descriptor(family);
  std::string text = "Unknown ";
  text.append(d.name).append(" command '").append(word).append("'.");
  if (d.subcommands.empty()) return text;
  text.append(" Expected ");
  if (d.subcommands.size() == 1) {
    text.append(d.subcommands.front().word);
  } else {
    for (std::size_t i = 0; i + 1 < d.subcommands.size(); ++i) {
      if (i > 0) text.append(", ");
      text.append(d.subcommands[i].word);
    }
    text.append(", or ").append(d.subcommands.back().word);
  }
  text.append(".");
  return text;
}

}  // namespace zentova::cli
