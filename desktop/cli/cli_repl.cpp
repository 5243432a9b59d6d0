#include "desktop/cli/cli_repl.hpp"

#include <csignal>
#include <sstream>

#include "core/text/text.hpp"
#include "desktop/cli/cli_dispatcher.hpp"
#include "desktop/cli/command/cli_interrupt.hpp"
#include "desktop/cli_runtime/cli_runtime.hpp"

namespace zentova::cli {
namespace {

bool streams_chat_events(CliFamily family) {
  return family == CliFamily::Chat || family == CliFamily::Agents ||
         family == CliFamily::LocalInference;
}

cli_runtime::CliTurnArgs turn_args(const CliArgs& args) {
  cli_runtime::CliTurnArgs out;
  out.provider = args.provider;
  out.model = args.model;
  out.cwd = args.cwd;
  out.no_stream = args.no_stream;
  out.event_format = args.event_format;
  out.approved_tools = args.approved_tools;
  out.agent_name = args.agent_name;
  out.agent_instructions = args.agent_instructions;
  out.allowed_tools = args.allowed_tools;
  out.allowed_mcp_servers = args.allowed_mcp_servers;
  if (args.openai_compatible_endpoint) {
    if (auto endpoint = app::provider_registration_service::read_openai_compatible_endpoint(
            *args.openai_compatible_endpoint)) {
      out.openai_compatible_endpoint = std::move(*endpoint);
    }
  }
  out.session_id = args.session_id;
  return out;
}

}  // namespace

tl::expected<std::optional<ParsedReplCommand>, std::string> parse_repl_cli_command(
    std::string_view line, CliOutputMode output, CliEventFormat event_format) {
  std::string rest = core::trim(line.starts_with('/') ? line.substr(1) : line);
  if (rest.empty()) return std::optional<ParsedReplCommand>();
  auto words = core::split_shell_words(rest);
  if (!words) return tl::unexpected("Failed to parse CLI command shortcut: " + words.error());
  if (words->empty()) return std::optional<ParsedReplCommand>();
  auto family = cli_family_from_name(words->front());
  if (!family) return std::optional<ParsedReplCommand>();
  ParsedReplCommand parsed;
  parsed.output = output;
  parsed.event_format = event_format;
  std::vector<std::string> tail(words->begin() + 1, words->end());
  auto remaining = extract_command_tail_globals(tail, parsed.output, parsed.event_format);
  if (!remaining) return tl::unexpected(std::move(remaining.error()));
  parsed.command = CliCommand{*family, std::move(*remaining)};
  return std::optional<ParsedReplCommand>(std::move(parsed));
}

CliReplRunner chat_repl_runner() {
  return [](CliArgs args, const CliIo& io) -> tl::expected<void, std::string> {
    const CliOutputMode output = args.output;
    const CliEventFormat event_format = args.event_format;
    auto family_line = [&](const std::string& line) -> tl::expected<void, std::string> {
      auto parsed = parse_repl_cli_command(line, output, event_format);
      if (!parsed) {
        io.out << parsed.error() << "\n" << std::flush;
        return {};
      }
      if (!*parsed) {
        io.out << "Unknown command: " << line << " (try /help)\n" << std::flush;
        return {};
      }
      const ParsedReplCommand& command = **parsed;
      const CliCommandResponse response = execute_cli_command_with_event_format(
          command.command, command.event_format, default_cli_catalogue().families);
      const CliOutputMode mode = command.event_format == CliEventFormat::Ndjson &&
                                         streams_chat_events(command.command.family)
                                     ? CliOutputMode::Json
                                     : command.output;
      auto written = write_cli_command_response(response, mode, io.out);
      // Ctrl-C ended only the command; SIGTERM ends the loop too, its servers stopped.
      if (const int sig = take_cli_interrupt_signal(); sig == SIGTERM) {
        cli_runtime::stop_all_mcp_servers();
        end_process_by_signal(sig);
      }
      return written;
    };
    return cli_runtime::run_chat_repl(turn_args(args), family_line, [&io] {
      print_help(io.out);
      io.out.flush();
    });
  };
}

}  // namespace zentova::cli
