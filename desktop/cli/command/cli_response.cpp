#include "desktop/cli/command/cli_response.hpp"

#include <ostream>

#include "core/json/json.hpp"
#include "desktop/cli/command/cli_redaction.hpp"

namespace zentova::cli {
namespace {

CliCommandResponse envelope(const CliCommand& command, CliCommandStatus status) {
  CliCommandResponse response;
  response.status = status;
  response.family = std::string(cli_family_name(command.family));
  response.command = command.command_path();
  return response;
}

template <class J>
std::string dump(const J& value, int indent) {
  return core::dump_json(value, indent);
}

}  // namespace

std::string_view cli_status_json_name(CliCommandStatus status) {
  switch (status) {
    case CliCommandStatus::Ok:
      return "ok";
    case CliCommandStatus::UnsupportedInHeadless:
      return "unsupported_in_headless";
    case CliCommandStatus::Error:
      return "error";
  }
  return "error";
}

std::string_view cli_status_display_name(CliCommandStatus status) {
  switch (status) {
    case CliCommandStatus::Ok:
      return "Ok";
    case CliCommandStatus::UnsupportedInHeadless:
      return "UnsupportedInHeadless";
    case CliCommandStatus::Error:
      return "Error";
  }
  return "Error";
}

CliCommandResponse CliCommandResponse::ok(const CliCommand& command, Json result) {
  auto response = envelope(command, CliCommandStatus::Ok);
  response.result = std::move(result);
  return response;
}

CliCommandResponse CliCommandResponse::ok_message(const CliCommand& command, Json result,
                                                  std::string message) {
  auto response = envelope(command, CliCommandStatus::Ok);
  response.result = std::move(result);
  response.message = std::move(message);
  return response;
}

CliCommandResponse CliCommandResponse::unsupported(const CliCommand& command, std::string message) {
  auto response = envelope(command, CliCommandStatus::UnsupportedInHeadless);
  response.message = std::move(message);
  return response;
}

CliCommandResponse CliCommandResponse::error(const CliCommand& command, std::string_view message) {
  auto response = envelope(command, CliCommandStatus::Error);
  response.message = redact_cli_secret_text(message);
  return response;
}

OrderedJson CliCommandResponse::to_json() const {
  OrderedJson object = OrderedJson::object();
  object["status"] = std::string(cli_status_json_name(status));
  object["family"] = family;
  object["command"] = command;
  if (message) object["message"] = *message;
  // Converting keeps the sorted key order of the result's objects.
  if (result) object["result"] = core::to_ordered_json(*result);
  return object;
}

std::string cli_json_compact(const Json& value) { return dump(value, -1); }

std::string cli_json_pretty(const Json& value) { return dump(value, 2); }

tl::expected<std::string, std::string> render_cli_command_response(
    const CliCommandResponse& response, CliOutputMode mode) {
  if (mode == CliOutputMode::Human) {
    if (response.message) return *response.message + "\n";
    if (!response.result) return std::string(cli_status_display_name(response.status)) + "\n";
    try {
      return dump(*response.result, 2) + "\n";
    } catch (const std::exception& error) {
      return tl::make_unexpected(std::string("Failed to encode CLI human response: ") +
                                 error.what());
    }
  }
  try {
    return dump(response.to_json(), mode == CliOutputMode::Pretty ? 2 : -1) + "\n";
  } catch (const std::exception& error) {
    return tl::make_unexpected(std::string("Failed to encode CLI JSON response: ") + error.what());
  }
}

tl::expected<void, std::string> write_cli_command_response(const CliCommandResponse& response,
                                                           CliOutputMode mode, std::ostream& out) {
  auto text = render_cli_command_response(response, mode);
  if (!text) return tl::make_unexpected(std::move(text.error()));
  out.write(text->data(), static_cast<std::streamsize>(text->size()));
  out.flush();
  if (!out)
    return tl::make_unexpected(std::string("Failed to write CLI response to standard output"));
  return {};
}

}  // namespace zentova::cli
