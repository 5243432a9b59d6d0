#pragma once

#include <exception>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/cli/command/cli_command.hpp"

namespace zentova::cli {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Outcome of one command. UnsupportedInHeadless marks an action only the desktop application
// can carry out; like Error it ends the process with exit code 1.
enum class CliCommandStatus : std::uint8_t { Ok, UnsupportedInHeadless, Error };

// "ok", "unsupported_in_headless", "error".
std::string_view cli_status_json_name(CliCommandStatus status);
// "Ok", "UnsupportedInHeadless", "Error" (the human-mode line of an envelope without message
// and result).
std::string_view cli_status_display_name(CliCommandStatus status);

// The one result envelope every command answers with. JSON keys in this order: status,
// family, command, then message and result only when present. Result objects print their keys
// in byte order (Json is a sorted map).
struct CliCommandResponse {
  CliCommandStatus status = CliCommandStatus::Ok;
  std::string family;
  std::vector<std::string> command;
  std::optional<std::string> message;
  std::optional<Json> result;

  // status ok with the value as result.
  static CliCommandResponse ok(const CliCommand& command, Json result);

  // status ok with any value that converts to Json (to_json/adl_serializer); a value that
  // cannot be converted becomes null, never a failure.
  template <class T>
  static CliCommandResponse ok(const CliCommand& command, const T& value) {
    return ok(command, to_json_or_null(value));
  }

  // status ok with a result and a note for people (stored unchanged).
  static CliCommandResponse ok_message(const CliCommand& command, Json result, std::string message);
  template <class T>
  static CliCommandResponse ok_message(const CliCommand& command, const T& value,
                                       std::string message) {
    return ok_message(command, to_json_or_null(value), std::move(message));
  }

  // status unsupported_in_headless; the message names the headless alternative.
  static CliCommandResponse unsupported(const CliCommand& command, std::string message);

  // status error; the message is stored with bearer credentials masked.
  static CliCommandResponse error(const CliCommand& command, std::string_view message);

  bool is_ok() const { return status == CliCommandStatus::Ok; }

  // The envelope as a JSON object with its keys in envelope order.
  OrderedJson to_json() const;

  template <class T>
  static Json to_json_or_null(const T& value) {
    try {
      return Json(value);
    } catch (const std::exception&) {
      return Json();
    }
  }
};

// A service answer as JSON for `ok`, or its error's display text for `error`.
template <class T>
tl::expected<Json, std::string> service_json(const Result<T, DomainError>& result) {
  if (!result) return tl::make_unexpected(result.error().to_string());
  if constexpr (std::is_void_v<T>) {
    return Json();
  } else {
    return CliCommandResponse::to_json_or_null(*result);
  }
}

// The printed form of the envelope, newline included:
//   Human  - the message if present, else the status display name when there is no result,
//            else the result as pretty JSON;
//   Json   - the envelope as one compact JSON line;
//   Pretty - the envelope as pretty JSON (two blanks per level).
// Invalid UTF-8 inside texts is replaced, so encoding does not fail in practice; if it does
// the error is "Failed to encode CLI human response: ..." or
// "Failed to encode CLI JSON response: ...".
tl::expected<std::string, std::string> render_cli_command_response(
    const CliCommandResponse& response, CliOutputMode mode);

// Renders the envelope and writes it to `out` in one write.
tl::expected<void, std::string> write_cli_command_response(const CliCommandResponse& response,
                                                           CliOutputMode mode, std::ostream& out);

// Compact JSON text of a value as the command line prints it (no blanks, UTF-8 as is,
// invalid UTF-8 replaced).
std::string cli_json_compact(const Json& value);
// Pretty JSON text (two blanks per level, ": " after keys), without a final newline.
std::string cli_json_pretty(const Json& value);

}  // namespace zentova::cli
