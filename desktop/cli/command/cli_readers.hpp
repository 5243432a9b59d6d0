#pragma once

// Readers every family uses to take its flags, positional words and payloads from the argument
// list of a CliCommand. They are pure functions of the list (the file readers also read files
// and HOME), never change it, never print and never end the process.
//
// Flags are whole arguments compared byte for byte; the value of a flag is the argument right
// after it. First-occurrence rule: the first position where the flag is followed by another
// argument decides; a blank following argument yields nothing (later occurrences are not
// consulted); otherwise the following argument is returned exactly as typed.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "desktop/cli/command/cli_command.hpp"

namespace zentova::cli {

using CliArgList = std::vector<std::string>;
template <class T>
using CliResult = tl::expected<T, std::string>;

// --- presence and single values ---

bool has_flag(const CliArgList& args, std::string_view flag);
std::optional<std::string> nonempty_flag_value(const CliArgList& args, std::string_view flag);
// As nonempty_flag_value, but an occurrence followed by a "--flag" word is skipped.
std::optional<std::string> flag_value_strict(const CliArgList& args, std::string_view flag);
// The argument at index unless missing or a "--flag" word (two or more characters); untrimmed.
std::optional<std::string> positional_non_flag(const CliArgList& args, std::size_t index);
// The flag value, else the argument at index unchanged, else nothing.
std::optional<std::string> positional_or_flag(const CliArgList& args, std::size_t index,
                                              std::string_view flag);
// As positional_or_flag; when both are missing:
// "<command path> requires a value as positional argument <index> or <flag> VALUE".
CliResult<std::string> required_positional_or_flag(const CliCommand& command, std::size_t index,
                                                   std::string_view flag);
// "--model" value, else the argument at index 1 when present.
std::optional<std::string> optional_model_id(const CliArgList& args);

// --- lists and numbers ---

// The flag value split at ",", parts trimmed, empty parts dropped.
std::optional<std::vector<std::string>> comma_flag_values(const CliArgList& args,
                                                          std::string_view flag);
std::optional<std::vector<std::string>> optional_csv_flag(const CliArgList& args,
                                                          std::string_view flag);
// Nothing, a number ("+" then decimal digits, within the width), or "Invalid <flag> '<value>'".
CliResult<std::optional<std::uint32_t>> optional_u32_flag(const CliArgList& args,
                                                          std::string_view flag);
CliResult<std::optional<std::uint64_t>> optional_usize_flag(const CliArgList& args,
                                                            std::string_view flag);
// A number greater than zero; errors "<flag> requires a value", "Invalid <flag> '<value>'",
// "<flag> must be greater than zero".
CliResult<std::uint32_t> parse_positive_u32_flag_value(std::string_view flag,
                                                       const std::optional<std::string>& value);
// true/yes/y/1/on/enabled, false/no/n/0/off/disabled (trimmed, ASCII case ignored).
CliResult<bool> parse_bool_value(std::string_view text);
// Strict unsigned parse of the whole text as typed; nothing when invalid.
std::optional<std::uint64_t> parse_cli_unsigned(std::string_view text, std::uint64_t max);

// --- payloads and JSON ---

// "~" and a leading "~/" become HOME (trailing "/" of HOME dropped) when HOME is set.
std::string expand_leading_home(std::string_view path);

// --text/--markdown/--payload/--input inline, else --file/--input-file/--path read as text.
CliResult<std::string> read_cli_text_payload(const CliArgList& args, std::string_view label);

// Whether any JSON payload flag (--payload, --input-json, --request, --arguments, --file,
// --input-file, --request-file, --path) carries a value.
bool has_json_payload_arg(const CliCommand& command);

// The JSON payload of a command: inline --payload/--input-json/--request/--arguments, else a
// file named by --file/--input-file/--request-file/--path. Errors:
//   "<label> requires --file/--input-file/--request-file PATH or
//    --payload/--input-json/--request JSON_OBJECT"
//   "Failed to read <label> <expanded path>: <cause>"
//   "Failed to parse <label> JSON: <cause>"
CliResult<nlohmann::json> read_cli_json_payload(const CliCommand& command, std::string_view label);

// The same, decoded into a record: `decode` turns the parsed value into T or a reader error,
// which is reported as "Failed to parse <label> JSON: <error>".
template <class T>
CliResult<T> read_cli_json_payload(
    const CliCommand& command, std::string_view label,
    const std::function<CliResult<T>(const nlohmann::json&)>& decode) {
  auto value = read_cli_json_payload(command, label);
  if (!value) return tl::make_unexpected(std::move(value.error()));
  auto decoded = decode(*value);
  if (!decoded) {
    return tl::make_unexpected("Failed to parse " + std::string(label) +
                               " JSON: " + decoded.error());
  }
  return decoded;
}

// Nothing without a JSON payload flag, else the payload ("self-evolution proposal metadata").
CliResult<std::optional<nlohmann::json>> read_optional_json_payload(const CliCommand& command);

// Inline JSON from `inline_flag`, else a JSON file from `file_flag`, else nothing.
CliResult<std::optional<nlohmann::json>> read_json_arg_pair(const CliArgList& args,
                                                            std::string_view inline_flag,
                                                            std::string_view file_flag,
                                                            std::string_view label);

// The text parsed as JSON, or the text itself as a JSON string when it is not JSON.
nlohmann::json parse_json_or_string_value(std::string_view text);

// A copy of the value at a dotted path of object members ("a.b.c"); empty segments count.
std::optional<nlohmann::json> read_json_path(const nlohmann::json& value, std::string_view path);

// Sets the value at a dotted path, creating objects on the way; blank segments are dropped.
// Refuses to overwrite a value that is not an object on the way.
CliResult<void> write_json_path(nlohmann::json& root, std::string_view path, nlohmann::json value);

// --- texts ---

// Lookup form of a name: ASCII letters lower-cased, digits kept, every other character a
// word break, words joined by single blanks ("Coding_Orchestrator" -> "coding orchestrator").
std::string normalize_cli_lookup(std::string_view text);

}  // namespace zentova::cli
