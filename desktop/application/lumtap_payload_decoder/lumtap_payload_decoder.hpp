#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Turns whatever the model put into an Extensions workspace action (a command object, a wrapped
// command, a bare canvas payload, JSON text inside a <ui_component> tag or a code fence) into one
// command name and one response JSON text. Never fails; keeps no state.
namespace zentova::app::lumtap {

inline constexpr const char* kApplyResponseCommand = "extensions.workspace.apply_response";

enum class LumtapPayloadKind { App, Markdown, Dashboard };

struct LumtapCommand {
  std::string command;
  std::string response;
  bool operator==(const LumtapCommand&) const = default;
};

// The first JSON object in the text: the whole text, the first <ui_component> tag's content,
// fenced blocks in order, then the first 24 balanced brace spans.
std::optional<nlohmann::json> parse_json_object_with_wrappers(std::string_view text);
std::optional<LumtapPayloadKind> classify_lumtap_payload(const nlohmann::json& value);
std::optional<std::string> normalize_payload_to_response_json(const nlohmann::json& value,
                                                              LumtapPayloadKind kind);
std::optional<LumtapCommand> decode_lumtap_command(const nlohmann::json& value);
// {"response": compact JSON text of the value, "type": "extensions.workspace.apply_response"}.
nlohmann::json wrap_payload_as_command(const nlohmann::json& value);

}  // namespace zentova::app::lumtap
