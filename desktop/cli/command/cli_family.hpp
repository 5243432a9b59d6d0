#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zentova::cli {

// The command families of `zentova --cli`, in the order of the help listing.
enum class CliFamily : std::uint8_t {
  Chat,
  Approvals,
  Providers,
  Mcp,
  Tools,
  CliTools,
  Memory,
  Tasks,
  Workflows,
  GitReview,
  RemoteWorkspace,
  CodeNavigation,
  Agents,
  Skills,
  Conversations,
  Sessions,
  Scratchpad,
  Messaging,
  Imessage,
  RemoteMessages,
  Channels,
  ChannelConversations,
  ChannelMessages,
  Nostr,
  Extensions,
  Plugins,
  Settings,
  Integrations,
  SelfEvolution,
  LocalInference,
  Spotlight,
  Terminal,
  Traces,
  Evaluations,
  Telemetry,
  System,
  Desktop,
  Lumtap,
};

inline constexpr std::size_t kCliFamilyCount = 38;

// One advertised subcommand of a family.
struct CliSubcommandEntry {
  std::string_view word;
  std::string_view description;
};

// Every family in declaration order.
std::span<const CliFamily> all_cli_families();

// The family's command-line name, e.g. "git-review".
std::string_view cli_family_name(CliFamily family);

// The family's subcommand table, in table order.
std::span<const CliSubcommandEntry> cli_family_subcommands(CliFamily family);

// Whether `word` is one of the family's subcommand words (exact bytes).
bool cli_family_has_subcommand(CliFamily family, std::string_view word);

// The family whose name equals `name` byte for byte; no trimming, case folding or aliases.
std::optional<CliFamily> cli_family_from_name(std::string_view name);

// The error text for a subcommand word the family does not handle, e.g.
// "Unknown desktop command 'x'. Expected status, or open."
std::string unknown_subcommand_error(CliFamily family, std::string_view word);

}  // namespace zentova::cli
