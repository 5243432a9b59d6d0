#include <cerrno>
#include <iostream>

#include "desktop/cli/cli.hpp"
#include "desktop/cli/cli_dispatcher.hpp"
#include "desktop/cli/command/cli_interrupt.hpp"
#include "desktop/cli/family_catalogue.hpp"
#include "desktop/cli_runtime/cli_runtime.hpp"

namespace zentova::cli {
namespace {

using RunError = tl::unexpected<std::string>;

// Under NDJSON events these families print event lines; the envelope must then be one more
// JSON line.
bool streams_chat_events(CliFamily family) {
  return family == CliFamily::Chat || family == CliFamily::Agents ||
         family == CliFamily::LocalInference;
}

tl::expected<void, std::string> run_repl(CliArgs args, const CliIo& io,
                                         const CliCatalogue& catalogue) {
  if (!catalogue.repl) {
    return RunError("The interactive REPL is not available yet in this build.");
  }
  return catalogue.repl(std::move(args), io);
}

tl::expected<void, std::string> run_command(const CliArgs& args, const CliCommand& command,
                                            const CliIo& io, const CliCatalogue& catalogue) {
  const CliCommandResponse response =
      execute_cli_command_with_event_format(command, args.event_format, catalogue.families);
  // A one-shot run leaves no server it started behind.
  cli_runtime::stop_all_mcp_servers();
  const CliOutputMode mode =
      args.event_format == CliEventFormat::Ndjson && streams_chat_events(command.family)
          ? CliOutputMode::Json
          : args.output;
  if (auto written = write_cli_command_response(response, mode, io.out); !written) {
    return RunError(std::move(written.error()));
  }
  if (response.is_ok()) return {};
  if (response.message && !response.message->empty()) return RunError(*response.message);
  return RunError("CLI command failed.");
}

}  // namespace

CliIo cli_stdio() { return CliIo{std::cout, std::cerr, std::cin}; }

const CliCatalogue& default_cli_catalogue() {
  static const CliCatalogue catalogue = [] {
    CliCatalogue built;
    register_cli_families(built);
    return built;
  }();
  return catalogue;
}

tl::expected<void, std::string> run_cli(CliArgs args) {
  return run_cli(std::move(args), cli_stdio(), default_cli_catalogue());
}

tl::expected<void, std::string> run_cli(CliArgs args, const CliIo& io,
                                        const CliCatalogue& catalogue) {
  switch (args.mode.kind) {
    case CliModeKind::InternalMcpBridge:
      if (!catalogue.internal_mcp_bridge) {
        return RunError("The internal MCP bridge is not available yet in this build.");
      }
      return catalogue.internal_mcp_bridge();
    case CliModeKind::Interactive:
      if (args.help) {
        print_help(io.out);
        if (!io.out) return RunError("Failed to write the help text to standard output");
        return {};
      }
      return run_repl(std::move(args), io, catalogue);
    case CliModeKind::Command:
      break;
  }
  if (!args.mode.command) return RunError("CLI command failed.");
  const CliCommand command = *args.mode.command;
  if (command.family == CliFamily::Chat && command.subcommand() == "repl") {
    // The REPL keeps every global setting; words after "repl" are ignored.
    args.mode = CliMode{};
    return run_repl(std::move(args), io, catalogue);
  }
  return run_command(args, command, io, catalogue);
}

int report_argument_error(std::string_view error, std::ostream& err) {
  err << "Argument error: " << error << "\nUse --cli --help for usage.\n";
  err.flush();
  return 2;
}

int report_cli_error(std::string_view error, std::ostream& err) {
  err << "CLI error: " << error << "\n";
  err.flush();
  return 1;
}

std::optional<int> cli_main(const std::vector<std::string>& args, const CliIo& io,
                            const CliLogFn& log, const CliCatalogue& catalogue) {
  auto parsed = parse_cli_args(args);
  if (!parsed) {
    if (log) log("ERROR", "Argument error: " + parsed.error());
    return report_argument_error(parsed.error(), io.err);
  }
  if (!parsed->cli) return std::nullopt;
  auto ran = run_cli(std::move(*parsed), io, catalogue);
  int code = 0;
  if (!ran && !io.out && errno == EPIPE) {
    code = 1;
  } else if (!ran) {
    if (log) log("ERROR", "CLI error: " + ran.error());
    code = report_cli_error(ran.error(), io.err);
  }
  // A command that SIGINT or SIGTERM ended ends the process by that signal, once its servers
  // are stopped and its answer written.
  if (const int sig = take_cli_interrupt_signal(); sig != 0) end_process_by_signal(sig);
  return code;
}

bool cli_args_need_no_store(const std::vector<std::string>& args) {
  auto parsed = parse_cli_args(args);
  return !parsed || (parsed->cli && parsed->help && parsed->mode.kind == CliModeKind::Interactive);
}

std::optional<int> cli_main(const std::vector<std::string>& args, const CliLogFn& log) {
  return cli_main(args, cli_stdio(), log, default_cli_catalogue());
}

}  // namespace zentova::cli
