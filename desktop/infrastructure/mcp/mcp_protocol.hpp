#pragma once

// The JSON-RPC envelope and the MCP records the client exchanges with servers, with their
// encoders and decoders. Decoders answer the reader's error texts ("missing field `x`", ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"

namespace zentova::infra::mcp {

using core::Json;

inline constexpr std::string_view MCP_PROTOCOL_VERSION = "2024-11-05";
inline constexpr std::string_view MCP_CLIENT_NAME = "zentova";
inline constexpr std::string_view MCP_CLIENT_VERSION = "0.1.0";

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::uint64_t id = 0;
  std::string method;
  std::optional<Json> params;

  static JsonRpcRequest make(std::uint64_t id, std::string method, std::optional<Json> params);
  // Compact JSON, keys in the order jsonrpc, id, method, params ("params" left out when absent).
  std::string encode() const;
};

struct JsonRpcError {
  std::int64_t code = 0;
  std::string message;
  std::optional<Json> data;
};

struct JsonRpcResponse {
  std::string jsonrpc;
  std::optional<std::uint64_t> id;
  std::optional<Json> result;
  std::optional<JsonRpcError> error;
};

// From a parsed value (a repeated key already kept its last value).
Result<JsonRpcResponse, std::string> decode_response_value(const Json& value);
// Straight from text: a repeated key fails with "duplicate field `x`", positions appended.
Result<JsonRpcResponse, std::string> decode_response_text(std::string_view text);

// The "initialize" parameters every client sends.
Json initialize_params();
// {"jsonrpc":"2.0","method":"notifications/initialized","params":{}}
std::string initialized_notification_line();

struct ServerInfo {
  std::string name;
  std::optional<std::string> version;
};

struct ServerCapabilities {
  std::optional<std::optional<bool>> tools;  // present: the tools capability and its listChanged
  std::optional<Json> resources;
  std::optional<Json> prompts;
};

struct InitializeResult {
  std::string protocol_version;
  ServerCapabilities capabilities;
  std::optional<ServerInfo> server_info;
};

struct McpTool {
  std::string name;
  std::optional<std::string> description;
  Json input_schema;
};

enum class McpContentKind { Text, Image, Resource };

struct McpContent {
  McpContentKind kind = McpContentKind::Text;
  std::string text;       // Text
  std::string data;       // Image: base64 as received
  std::string mime_type;  // Image
  std::string uri;        // Resource
  std::optional<std::string> resource_text;

  static McpContent make_text(std::string text);
  static McpContent make_image(std::string data, std::string mime_type);
  static McpContent make_resource(std::string uri, std::optional<std::string> text);
};

struct McpToolResult {
  std::vector<McpContent> content;
  bool is_error = false;
};

Result<InitializeResult, std::string> decode_initialize_result(const Json& value);
Result<std::vector<McpTool>, std::string> decode_tools_list(const Json& value);
Result<McpToolResult, std::string> decode_tool_result(const Json& value);
Json encode_tool_result(const McpToolResult& result);

// {"name": tool, "arguments": args}; "arguments" is left out when the caller gave none, since
// servers validate it as a record and refuse null.
Json tool_call_params(std::string_view tool, std::optional<Json> arguments);

// How the log lines name the server of an initialize result.
std::string describe_server_info(const InitializeResult& result);

// A message that carries "method" is a request or notification from the server, never a
// response, whatever its id.
bool is_server_message(const Json& message);
// The reply to a server's request: {} for "ping", {"roots": []} for "roots/list", the
// method-not-found error otherwise. Compact JSON text.
std::string answer_server_request(const Json& id, std::string_view method);

// Log lines quote protocol messages cut to this many characters.
inline constexpr std::size_t MCP_LOG_LINE_LIMIT = 2000;
std::string clip_for_log(std::string_view text);

}  // namespace zentova::infra::mcp
