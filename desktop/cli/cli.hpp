#pragma once

// The command-line front end: `zentova --cli ...`.
//
// The process entry uses it like this:
//
//     auto parsed = cli::parse_cli_args(cli::process_arguments(argc, argv));
//     if (!parsed) {
//       logger.record("ERROR", "Argument error: " + parsed.error());
//       return cli::report_argument_error(parsed.error(), std::cerr);        // exit code 2
//     }
//     if (parsed->cli) {
//       auto ran = cli::run_cli(std::move(*parsed));
//       if (!ran) {
//         logger.record("ERROR", "CLI error: " + ran.error());
//         return cli::report_cli_error(ran.error(), std::cerr);            // exit code 1
//       }
//       return 0;
//     }
//     ... desktop start-up ...
//
// or, equivalently, `cli_main` below, which does all of it with a logging callback.

#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "desktop/cli/command/cli_command.hpp"
#include "desktop/cli/command/cli_family_registry.hpp"

namespace zentova::cli {

enum class CliModeKind : std::uint8_t {
  // No family was named: help (with --help) or the interactive REPL.
  Interactive,
  // "--internal-mcp-bridge" and no family after it.
  InternalMcpBridge,
  // A family was named; `command` holds it.
  Command,
};

struct CliMode {
  CliModeKind kind = CliModeKind::Interactive;
  // Set exactly when kind is Command.
  std::optional<CliCommand> command;
};

// The parsed command line.
struct CliArgs {
  CliMode mode;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> cwd;
  bool cli = false;
  bool help = false;
  bool no_stream = false;
  CliEventFormat event_format = CliEventFormat::Human;
  CliOutputMode output = CliOutputMode::Human;

  // Set by no option; the families that start agent turns fill them before a turn.
  std::vector<std::string> approved_tools;
  std::optional<std::string> agent_name;
  std::optional<std::string> agent_instructions;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::vector<std::string>> allowed_mcp_servers;
  // The OpenAI-compatible endpoint record as read from the settings.
  std::optional<nlohmann::json> openai_compatible_endpoint;
  std::optional<std::string> session_id;
};

// The process arguments without the program path.
std::vector<std::string> process_arguments(int argc, char** argv);

// Parses the arguments (without the program path). Without an argument exactly "--cli" it
// returns the defaults (cli false) and looks at nothing else. Errors are the texts shown after
// "Argument error: ".
tl::expected<CliArgs, std::string> parse_cli_args(const std::vector<std::string>& args);

// Takes the trailing global options (--json, --pretty, --event-format VALUE) out of the words
// after a family name, updating `output` and `event_format`; returns the remaining words.
tl::expected<std::vector<std::string>, std::string> extract_command_tail_globals(
    const std::vector<std::string>& tail, CliOutputMode& output, CliEventFormat& event_format);

// The help text, every line ended by a newline.
const std::string& cli_help_text();
void print_help(std::ostream& out);

// Where command-line mode reads and writes. Defaults to the process's standard streams.
struct CliIo {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
};
CliIo cli_stdio();

// What command-line mode can run besides the families. Each defaults to a clear
// "not available yet" error until its subsystem lands.
using CliReplRunner = std::function<tl::expected<void, std::string>(CliArgs args, const CliIo&)>;
using CliBridgeRunner = std::function<tl::expected<void, std::string>()>;

struct CliCatalogue {
  CliFamilyRegistry families;
  CliReplRunner repl;
  CliBridgeRunner internal_mcp_bridge;
};

// The catalogue of this build (families registered in family_catalogue.cpp), built once.
const CliCatalogue& default_cli_catalogue();

// Runs the parsed command line: the internal MCP bridge, the help, the REPL, or one command
// whose envelope it writes to io.out. Fails with the text shown after "CLI error: ": an error
// or unsupported envelope's message ("CLI command failed." without one), or a failure of the
// REPL, the bridge or the writer.
tl::expected<void, std::string> run_cli(CliArgs args);
tl::expected<void, std::string> run_cli(CliArgs args, const CliIo& io,
                                        const CliCatalogue& catalogue);

// Writes "Argument error: <error>" and "Use --cli --help for usage." to `err`; returns 2.
int report_argument_error(std::string_view error, std::ostream& err);
// Writes "CLI error: <error>" to `err`; returns 1.
int report_cli_error(std::string_view error, std::ostream& err);

// Whether the arguments ask only for the help or fail to parse: such a run reads no store and
// no credential file.
bool cli_args_need_no_store(const std::vector<std::string>& args);

// level ("ERROR"), message
using CliLogFn = std::function<void(std::string_view level, std::string_view message)>;

// The whole command-line mode for the process entry: parse, report argument errors (2), run,
// report a failure (1) or succeed (0). When the reader of standard output has gone away (a
// closed pipe), the run ends quietly with code 1: nothing more is written or logged about it.
// Returns nothing when the arguments hold no "--cli":
// the desktop application starts then.
std::optional<int> cli_main(const std::vector<std::string>& args, const CliIo& io,
                            const CliLogFn& log, const CliCatalogue& catalogue);
std::optional<int> cli_main(const std::vector<std::string>& args, const CliLogFn& log);

}  // namespace zentova::cli
