#include <algorithm>

#include "core/text/text.hpp"
#include "desktop/cli/cli.hpp"

namespace zentova::cli {
namespace {

using ParseError = tl::unexpected<std::string>;

tl::expected<CliEventFormat, std::string> event_format_from(const std::string& value) {
  if (value == "human") return CliEventFormat::Human;
  if (value == "ndjson") return CliEventFormat::Ndjson;
  return ParseError("Unknown --event-format '" + value + "'. Expected: human or ndjson");
}

// The value of the head option args[index] (consumed by the caller), trimmed.
tl::expected<std::string, std::string> head_option_value(const std::vector<std::string>& args,
                                                         std::size_t index) {
  const std::string& flag = args[index];
  if (index + 1 >= args.size()) return ParseError(flag + " requires a value");
  const std::string& next = args[index + 1];
  if (next.size() >= 2 && next.starts_with("--")) {
    return ParseError(flag + " requires a value but got flag '" + next +
                      "' \u2014 did you forget the value?");
  }
  std::string value = core::trim(next);
  if (value.empty()) return ParseError(flag + " requires a non-empty value");
  return value;
}

// Arguments are texts: bytes that are not UTF-8 would reach families and envelopes garbled.
std::optional<std::string> invalid_utf8_error(const std::string& arg) {
  if (core::is_valid_utf8(arg)) return std::nullopt;
  return "Argument is not valid UTF-8: " + core::to_valid_utf8(arg);
}

}  // namespace

std::vector<std::string> process_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return args;
}

tl::expected<std::vector<std::string>, std::string> extract_command_tail_globals(
    const std::vector<std::string>& tail, CliOutputMode& output, CliEventFormat& event_format) {
  std::vector<std::string> rest;
  rest.reserve(tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    const std::string& arg = tail[i];
    if (arg == "--json") {
      output = CliOutputMode::Json;
    } else if (arg == "--pretty") {
      output = CliOutputMode::Pretty;
    } else if (arg == "--event-format") {
      if (i + 1 >= tail.size()) return ParseError("--event-format requires a value");
      auto format = event_format_from(tail[++i]);
      if (!format) return ParseError(std::move(format.error()));
      event_format = *format;
    } else {
      rest.push_back(arg);
    }
  }
  return rest;
}

tl::expected<CliArgs, std::string> parse_cli_args(const std::vector<std::string>& args) {
  CliArgs parsed;
  if (std::find(args.begin(), args.end(), "--cli") == args.end()) return parsed;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (auto invalid = invalid_utf8_error(arg)) return ParseError(std::move(*invalid));
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
    } else if (arg == "--cli") {
      parsed.cli = true;
    } else if (arg == "--json") {
      parsed.output = CliOutputMode::Json;
    } else if (arg == "--pretty") {
      parsed.output = CliOutputMode::Pretty;
    } else if (arg == "--no-stream") {
      parsed.no_stream = true;
    } else if (arg == "--cwd" || arg == "--model" || arg == "--provider" ||
               arg == "--event-format") {
      auto value = head_option_value(args, i);
      if (!value) return ParseError(std::move(value.error()));
      ++i;
      if (arg == "--cwd") {
        parsed.cwd = std::move(*value);
      } else if (arg == "--model") {
        parsed.model = std::move(*value);
      } else if (arg == "--provider") {
        parsed.provider = std::move(*value);
      } else {
        auto format = event_format_from(*value);
        if (!format) return ParseError(std::move(format.error()));
        parsed.event_format = *format;
      }
    } else if (arg == "--internal-mcp-bridge") {
      parsed.mode = CliMode{CliModeKind::InternalMcpBridge, std::nullopt};
    } else if (arg.starts_with('-')) {
      return ParseError("Unknown argument: " + arg);
    } else {
      auto family = cli_family_from_name(arg);
      if (!family) return ParseError("Unknown CLI command family: " + arg);
      // Only a command-line run reads the family's words; a "--cli" after the family starts
      // the desktop application, whatever those words are.
      if (!parsed.cli) return CliArgs{};
      for (std::size_t j = i + 1; j < args.size(); ++j) {
        if (auto invalid = invalid_utf8_error(args[j])) return ParseError(std::move(*invalid));
      }
      const std::vector<std::string> tail(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                          args.end());
      auto rest = extract_command_tail_globals(tail, parsed.output, parsed.event_format);
      if (!rest) return ParseError(std::move(rest.error()));
      parsed.mode = CliMode{CliModeKind::Command, CliCommand{*family, std::move(*rest)}};
      break;
    }
  }
  return parsed;
}

}  // namespace zentova::cli
