#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "desktop/domain/provider/entity/chat_message.hpp"

// Tool calls for models that handle the native function-tool field badly (the Gemma family):
// the tools are described in system messages, the model answers a tool request with one bare
// JSON object, and the calls are read back out of the reply text. Pure functions.
namespace zentova::infra::openai_compatible {

// The instruction the adapter adds as a system message (nine lines).
std::string_view json_tool_adapter_instruction();

// The adapter is active when the endpoint id or the model (the requested one, else the
// configured one when the request names none) contains "gemma" in any letter case.
bool should_use_json_tool_adapter(std::string_view endpoint_id,
                                  const std::optional<std::string>& configured_model_id,
                                  std::string_view requested_model_id);

// The "name" of every tool whose "name" is a JSON string (the empty string included).
std::unordered_set<std::string> json_adapter_tool_names(const std::vector<nlohmann::json>& tools);

// Inserts the instruction message and, when tools are offered, the "Available tools:" message,
// right after the system-prompt message when there is one, else at the front.
void insert_json_adapter_messages(std::vector<nlohmann::json>& wire_messages,
                                  const std::vector<nlohmann::json>& tools, bool has_system_prompt);

// The calls written in a reply text: the whole text as JSON, else a fenced block, else the
// outermost braces (or brackets). Only offered tool names are kept; never fails.
std::vector<domain::ToolCall> parse_tool_calls_from_content(
    std::string_view content, const std::vector<nlohmann::json>& tools);

// The calls described by one JSON value (see parse_tool_calls_from_content).
std::vector<domain::ToolCall> tool_calls_from_value(const nlohmann::json& value,
                                                    const std::unordered_set<std::string>& names);

// Whether the reply text is nothing but the tool call, so that it is not shown as an answer.
bool content_is_just_tool_call(std::string_view content);

// "json_tool_" and a new random UUID.
std::string new_json_tool_call_id();

}  // namespace zentova::infra::openai_compatible
