#pragma once

// How a command family plugs into `zentova --cli`.
//
// A family lives in its own library folder desktop/cli/families/<folder>/, where <folder> is
// the family name with "-" written "_" (git-review -> git_review); its target must be
// cli_family_<folder>, because desktop/cli/CMakeLists.txt links every such folder by that
// name. It depends on cli_command (never on cli):
//
//     desktop/cli/families/settings/CMakeLists.txt:
//         zentova_library(cli_family_settings DEPS cli_command <its services>)
//         zentova_tests(cli_family_settings)
//
//     desktop/cli/families/settings/settings_family.hpp:
//         void register_settings_family(zentova::cli::CliFamilyRegistry& registry);
//
//     settings_family.cpp:
//         void register_settings_family(CliFamilyRegistry& registry) {
//           registry.register_family(CliFamily::Settings,
//               [](const CliCommand& command, const CliDispatchContext&) {
//                 ...
//                 return CliCommandResponse::ok(command, value);
//               });
//         }
//
// Then ONE line goes into desktop/cli/family_catalogue.cpp (and its include): the call of the
// register function. The cli target links every families/<name> library by itself.
//
// A handler answers exactly one CliCommandResponse (cli_response.hpp): ok(command, value),
// ok_message(command, value, note), error(command, text) or unsupported(command, text). It
// reads its words with the readers of cli_readers.hpp; an empty args list means the family's
// default subcommand; an unknown word answers error(command, unknown_subcommand_error(...)).
// Failures are error envelopes, never exceptions (the dispatcher still turns a stray
// exception into an error envelope). Printing and exit codes are the caller's business.
//
// Before a handler runs, the dispatcher itself answers the window-only actions of its table
// (cli_guards.hpp); a family need not repeat them. The "--yes" guards of the dispatcher's
// table are the family's to apply, at the point its Part says (after the readers that come
// first): `if (auto refused = check_cli_yes_guard(command)) return *refused;`, or
// require_cli_yes(command, text) for a family's own guards.
// Families without a registered handler answer
// "The <family> commands are not available yet in this build." (the guard table still
// applies to them first).

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "desktop/cli/command/cli_command.hpp"
#include "desktop/cli/command/cli_response.hpp"

namespace zentova::cli {

// What the dispatcher hands a family besides the command.
struct CliDispatchContext {
  // Only the families that run agent turns (chat, agents run, local-inference chat) use it.
  CliEventFormat event_format = CliEventFormat::Human;
};

using CliFamilyHandler =
    std::function<CliCommandResponse(const CliCommand& command, const CliDispatchContext& context)>;

class CliFamilyRegistry {
 public:
  // Installs the handler of a family, replacing an earlier one.
  void register_family(CliFamily family, CliFamilyHandler handler);

  // The family's handler, or nullptr when none is registered.
  const CliFamilyHandler* handler_for(CliFamily family) const;

  bool has_family(CliFamily family) const { return handler_for(family) != nullptr; }

 private:
  std::array<CliFamilyHandler, kCliFamilyCount> handlers_{};
};

// The answer of a family whose subsystem is not built yet (exit code 1):
// "The <family> commands are not available yet in this build."
CliCommandResponse cli_family_not_available(const CliCommand& command);
std::string cli_family_not_available_message(CliFamily family);

// The "--yes" guard of a destructive subcommand: nothing when the bare flag "--yes" is among
// the arguments, else an error envelope with `message` (nothing may be changed then).
std::optional<CliCommandResponse> require_cli_yes(const CliCommand& command,
                                                  std::string_view message);

}  // namespace zentova::cli
