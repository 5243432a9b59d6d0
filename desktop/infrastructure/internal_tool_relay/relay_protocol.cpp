#include "desktop/infrastructure/internal_tool_relay/relay_protocol.hpp"

#include <algorithm>
#include <array>

#include "core/json/reader.hpp"

namespace zentova::infra::relay {
namespace {

constexpr std::array<std::string_view, 3> kSubagentTools = {"spawn_subagent", "wait_subagent",
                                                            "list_subagent_runtimes"};
constexpr std::array<std::string_view, 3> kGuideTools = {
    "zentova_guide_draw", "zentova_guide_point", "zentova_guide_message"};
constexpr std::array<std::string_view, 10> kAppTools = {
    "web_open",          "web_type",           "web_click",     "web_search",
    "web_scroll",        "web_extract_text",   "app_state_get", "app_state_overview",
    "app_action_search", "app_action_dispatch"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool is_subagent_relay_tool(std::string_view name) { return contains(kSubagentTools, name); }
bool is_guide_relay_tool(std::string_view name) { return contains(kGuideTools, name); }
bool is_internal_tool_relay_tool(std::string_view name) {
  return contains(kAppTools, name) || is_subagent_relay_tool(name) || is_guide_relay_tool(name);
}

std::string encode_relay_request(const InternalToolRelayRequest& request) {
  core::OrderedJson out = core::OrderedJson::object();
  out["tool_name"] = request.tool_name;
  out["input"] = core::to_ordered_json(request.input);
  out["working_dir"] =
      request.working_dir ? core::OrderedJson(*request.working_dir) : core::OrderedJson();
  if (request.conversation_id) out["conversation_id"] = *request.conversation_id;
  if (request.aws_profile) out["aws_profile"] = *request.aws_profile;
  if (request.aws_region) out["aws_region"] = *request.aws_region;
  return core::dump_json(out);
}

Result<InternalToolRelayRequest, std::string> decode_relay_request(std::string_view body) {
  return core::read_json_text(body, [](const core::JsonCursor& cursor) {
    auto record = cursor.record(
        "struct InternalToolRelayRequest",
        {"tool_name", "input", "working_dir", "conversation_id", "aws_profile", "aws_region"});
    InternalToolRelayRequest request;
    request.tool_name = record.required("tool_name").string();
    if (auto input = record.optional("input")) request.input = input->value();
    request.working_dir = record.optional("working_dir", &core::JsonCursor::string);
    request.conversation_id = record.optional("conversation_id", &core::JsonCursor::string);
    request.aws_profile = record.optional("aws_profile", &core::JsonCursor::string);
    request.aws_region = record.optional("aws_region", &core::JsonCursor::string);
    return request;
  });
}

std::string encode_relay_response(const InternalToolRelayResponse& response) {
  core::OrderedJson out = core::OrderedJson::object();
  out["output"] = response.output;
  out["is_error"] = response.is_error;
  return core::dump_json(out);
}

Result<InternalToolRelayResponse, std::string> decode_relay_response(std::string_view body) {
  return core::read_json_text(
      body,
      [](const core::JsonCursor& cursor) {
        auto record = cursor.record("struct InternalToolRelayResponse", {"output", "is_error"});
        InternalToolRelayResponse response;
        response.output = record.required("output").string();
        response.is_error = record.required("is_error").boolean();
        return response;
      },
      core::JsonMode::Value);
}

}  // namespace zentova::infra::relay
