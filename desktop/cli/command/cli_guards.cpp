#include "desktop/cli/command/cli_guards.hpp"

#include <array>

#include "desktop/cli/command/cli_family_registry.hpp"

namespace zentova::cli {
namespace {

struct FixedAnswer {
  CliFamily family;
  std::string_view subcommand;
  std::string_view message;
};

constexpr std::array<FixedAnswer, 10> kYesGuards = {{
    {CliFamily::Plugins, "uninstall",
     "plugins uninstall requires --yes to avoid accidental plugin deletion."},
    {CliFamily::Workflows, "delete",
     "workflows delete requires --yes to avoid accidental deletion."},
    {CliFamily::GitReview, "local-undo-turn",
     "git-review local-undo-turn requires --yes because it changes local files."},
    {CliFamily::GitReview, "local-checkout-branch",
     "git-review local-checkout-branch requires --yes because it changes the local checkout."},
    {CliFamily::GitReview, "local-create-worktree",
     "git-review local-create-worktree requires --yes because it creates a local worktree."},
    {CliFamily::GitReview, "local-remove-worktree",
     "git-review local-remove-worktree requires --yes because it removes a local worktree."},
    {CliFamily::RemoteMessages, "fail",
     "remote-messages fail requires --yes to avoid accidental queue mutation."},
    {CliFamily::Conversations, "delete",
     "conversations delete requires --yes to avoid accidental deletion."},
    {CliFamily::Skills, "uninstall",
     "skills uninstall requires --yes to avoid accidental deletion."},
    {CliFamily::Skills, "delete", "skills delete requires --yes to avoid accidental deletion."},
}};

constexpr std::string_view kSpotlightWindowOnly =
    "Spotlight open/icon/window behavior is intentionally unsupported in headless CLI mode. Use "
    "query/attach/resolve-context for chat context.";
constexpr std::string_view kNostrLifecycle =
    "Nostr bridge lifecycle actions require the live bridge service state and are not available "
    "in headless CLI mode.";

constexpr std::array<FixedAnswer, 7> kWindowOnly = {{
    {CliFamily::Spotlight, "open", kSpotlightWindowOnly},
    {CliFamily::Spotlight, "icon", kSpotlightWindowOnly},
    {CliFamily::Desktop, "open",
     "Desktop open/focus/window operations require the app UI runtime and are not part of "
     "headless CLI parity."},
    {CliFamily::RemoteWorkspace, "open-ssh-config",
     "Opening the SSH config requires the desktop app's GUI/system-handler context. Use "
     "remote-workspace ssh-config-path in headless CLI mode."},
    {CliFamily::Nostr, "start", kNostrLifecycle},
    {CliFamily::Nostr, "stop", kNostrLifecycle},
    {CliFamily::Nostr, "restart", kNostrLifecycle},
}};

template <std::size_t N>
std::optional<std::string_view> find_answer(const std::array<FixedAnswer, N>& table,
                                            CliFamily family, std::string_view subcommand) {
  for (const auto& entry : table) {
    if (entry.family == family && entry.subcommand == subcommand) return entry.message;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> cli_yes_guard_message(CliFamily family,
                                                      std::string_view subcommand) {
  return find_answer(kYesGuards, family, subcommand);
}

std::optional<CliCommandResponse> check_cli_yes_guard(const CliCommand& command) {
  auto message = cli_yes_guard_message(command.family, command.subcommand());
  if (!message) return std::nullopt;
  return require_cli_yes(command, *message);
}

std::optional<std::string_view> cli_headless_unsupported_message(CliFamily family,
                                                                 std::string_view subcommand) {
  return find_answer(kWindowOnly, family, subcommand);
}

}  // namespace zentova::cli
