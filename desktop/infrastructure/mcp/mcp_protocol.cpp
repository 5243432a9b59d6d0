#include "desktop/infrastructure/mcp/mcp_protocol.hpp"

#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::mcp {

using core::JsonCursor;

JsonRpcRequest JsonRpcRequest::make(std::uint64_t id, std::string method,
                                    std::optional<Json> params) {
  JsonRpcRequest request;
  request.id = id;
  request.method = std::move(method);
  request.params = std::move(params);
  return request;
}

std::string JsonRpcRequest::encode() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["jsonrpc"] = jsonrpc;
  out["id"] = id;
  out["method"] = method;
  if (params) out["params"] = core::to_ordered_json(*params);
  return core::dump_json(out);
}

namespace {

JsonRpcError read_error(const JsonCursor& cur) {
  auto rec = cur.record("struct JsonRpcError", {"code", "message", "data"});
  JsonRpcError error;
  error.code = rec.required("code").i64();
  error.message = rec.required("message").string();
  if (auto data = rec.optional("data")) error.data = data->value();
  return error;
}

JsonRpcResponse read_response(const JsonCursor& cur) {
  auto rec = cur.record("struct JsonRpcResponse", {"jsonrpc", "id", "result", "error"});
  JsonRpcResponse response;
  response.jsonrpc = rec.required("jsonrpc").string();
  response.id = rec.optional("id", &JsonCursor::u64);
  if (auto result = rec.optional("result")) response.result = result->value();
  response.error = rec.optional("error", read_error);
  return response;
}

McpContent read_content(const JsonCursor& cur) {
  auto rec = cur.record("internally tagged enum McpContent",
                        {"type", "text", "data", "mimeType", "uri", "resource"});
  const std::size_t tag = rec.required("type").variant({"text", "image", "resource"});
  McpContent block;
  switch (tag) {
    case 0:
      block.kind = McpContentKind::Text;
      block.text = rec.required("text").string();
      break;
    case 1:
      block.kind = McpContentKind::Image;
      block.data = rec.required("data").string();
      block.mime_type = rec.required("mimeType").string();
      break;
    case 2: {
      block.kind = McpContentKind::Resource;
      // Servers nest the resource ({"type":"resource","resource":{"uri":...}}); older ones put
      // its fields beside "type". Both are read.
      if (!rec.has("uri") && rec.has("resource")) {
        auto inner = rec.required("resource").record("struct EmbeddedResource", {"uri", "text"});
        block.uri = inner.required("uri").string();
        block.resource_text = inner.optional("text", &JsonCursor::string);
      } else {
        block.uri = rec.required("uri").string();
        block.resource_text = rec.optional("text", &JsonCursor::string);
      }
      break;
    }
    default:
      break;
  }
  return block;
}

}  // namespace

Result<JsonRpcResponse, std::string> decode_response_value(const Json& value) {
  return core::read_json_value(value, read_response);
}

Result<JsonRpcResponse, std::string> decode_response_text(std::string_view text) {
  return core::read_json_text(text, read_response);
}

Json initialize_params() {
  return Json{{"protocolVersion", std::string(MCP_PROTOCOL_VERSION)},
              {"capabilities", Json{{"roots", Json{{"listChanged", true}}}}},
              {"clientInfo", Json{{"name", std::string(MCP_CLIENT_NAME)},
                                  {"version", std::string(MCP_CLIENT_VERSION)}}}};
}

std::string initialized_notification_line() {
  return R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})";
}

Result<InitializeResult, std::string> decode_initialize_result(const Json& value) {
  return core::read_json_value(value, [](const JsonCursor& cur) {
    auto rec =
        cur.record("struct InitializeResult", {"protocolVersion", "capabilities", "serverInfo"});
    InitializeResult result;
    result.protocol_version = rec.required("protocolVersion").string();
    auto caps = rec.required("capabilities")
                    .record("struct ServerCapabilities", {"tools", "resources", "prompts"});
    if (auto tools = caps.optional("tools")) {
      auto tools_rec = tools->record("struct ToolsCapability", {"listChanged"});
      result.capabilities.tools = tools_rec.optional("listChanged", &JsonCursor::boolean);
    }
    if (auto resources = caps.optional("resources")) {
      result.capabilities.resources = resources->value();
    }
    if (auto prompts = caps.optional("prompts")) result.capabilities.prompts = prompts->value();
    result.server_info = rec.optional("serverInfo", [](const JsonCursor& info) {
      auto info_rec = info.record("struct ServerInfo", {"name", "version"});
      ServerInfo out;
      out.name = info_rec.required("name").string();
      out.version = info_rec.optional("version", &JsonCursor::string);
      return out;
    });
    return result;
  });
}

Result<std::vector<McpTool>, std::string> decode_tools_list(const Json& value) {
  return core::read_json_value(value, [](const JsonCursor& cur) {
    auto rec = cur.record("struct ToolsListResult", {"tools"});
    return rec.required("tools").sequence_of([](const JsonCursor& item) {
      auto tool_rec = item.record("struct McpTool", {"name", "description", "inputSchema"});
      McpTool tool;
      tool.name = tool_rec.required("name").string();
      tool.description = tool_rec.optional("description", &JsonCursor::string);
      tool.input_schema = tool_rec.required("inputSchema").value();
      return tool;
    });
  });
}

Result<McpToolResult, std::string> decode_tool_result(const Json& value) {
  return core::read_json_value(value, [](const JsonCursor& cur) {
    auto rec = cur.record("struct McpToolResult", {"content", "isError"});
    McpToolResult result;
    result.content = rec.required("content").sequence_of(read_content);
    if (rec.has("isError")) result.is_error = rec.required("isError").boolean();
    return result;
  });
}

McpContent McpContent::make_text(std::string text) {
  McpContent block;
  block.kind = McpContentKind::Text;
  block.text = std::move(text);
  return block;
}

McpContent McpContent::make_image(std::string data, std::string mime_type) {
  McpContent block;
  block.kind = McpContentKind::Image;
  block.data = std::move(data);
  block.mime_type = std::move(mime_type);
  return block;
}

McpContent McpContent::make_resource(std::string uri, std::optional<std::string> text) {
  McpContent block;
  block.kind = McpContentKind::Resource;
  block.uri = std::move(uri);
  block.resource_text = std::move(text);
  return block;
}

Json encode_tool_result(const McpToolResult& result) {
  Json content = Json::array();
  for (const auto& block : result.content) {
    switch (block.kind) {
      case McpContentKind::Text:
        content.push_back(Json{{"type", "text"}, {"text", block.text}});
        break;
      case McpContentKind::Image:
        content.push_back(
            Json{{"type", "image"}, {"data", block.data}, {"mimeType", block.mime_type}});
        break;
      case McpContentKind::Resource:
        content.push_back(
            Json{{"type", "resource"},
                 {"uri", block.uri},
                 {"text", block.resource_text ? Json(*block.resource_text) : Json(nullptr)}});
        break;
    }
  }
  return Json{{"content", std::move(content)}, {"isError", result.is_error}};
}

Json tool_call_params(std::string_view tool, std::optional<Json> arguments) {
  Json params{{"name", std::string(tool)}};
  if (arguments && !arguments->is_null()) params["arguments"] = std::move(*arguments);
  return params;
}

std::string describe_server_info(const InitializeResult& result) {
  if (!result.server_info) return "(no server info)";
  return "\"" + result.server_info->name + "\"";
}

bool is_server_message(const Json& message) {
  return message.is_object() && message.contains("method");
}

std::string answer_server_request(const Json& id, std::string_view method) {
  core::OrderedJson reply = core::OrderedJson::object();
  reply["jsonrpc"] = "2.0";
  reply["id"] = core::to_ordered_json(id);
  if (method == "ping") {
    reply["result"] = core::OrderedJson::object();
  } else if (method == "roots/list") {
    reply["result"] = core::OrderedJson{{"roots", core::OrderedJson::array()}};
  } else {
    reply["error"] = core::OrderedJson{{"code", -32601},
                                       {"message", "Method not found: " + std::string(method)}};
  }
  return core::dump_json(reply);
}

std::string clip_for_log(std::string_view text) {
  if (text.size() <= MCP_LOG_LINE_LIMIT) return std::string(text);
  auto clipped = core::truncate_scalars(text, MCP_LOG_LINE_LIMIT);
  if (clipped.size() == text.size()) return clipped;
  return clipped + "...";
}

}  // namespace zentova::infra::mcp
