#include "desktop/infrastructure/internal_mcp/bridge_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/internal_mcp/app_tool_meta.hpp"
#include "desktop/infrastructure/internal_mcp/tool_listing.hpp"
#include "desktop/infrastructure/mcp/mcp_manager.hpp"

namespace zentova::infra::internal_mcp {
namespace {

struct JsonRpcRequest {
  std::optional<core::Json> id;
  std::string method;
  std::optional<core::Json> params;
};

Result<JsonRpcRequest, std::string> read_request(std::string_view text) {
  return core::read_json_text(text, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct JsonRpcRequest", {"jsonrpc", "id", "method", "params"},
                                core::RecordShape{.allow_array = true});
    JsonRpcRequest request;
    record.optional("jsonrpc", &core::JsonCursor::string);
    if (auto id = record.optional("id")) request.id = id->value();
    request.method = record.required("method").string();
    if (auto params = record.optional("params")) request.params = params->value();
    return request;
  });
}

struct ToolCallParams {
  std::string name;
  std::optional<core::Json> arguments;
};

Result<ToolCallParams, std::string> read_tool_call_params(const std::optional<core::Json>& params) {
  return core::read_json_value(
      params.value_or(core::Json::object()), [](const core::JsonCursor& cursor) {
        auto record = cursor.record("struct ToolCallParams", {"name", "arguments"},
                                    core::RecordShape{.allow_array = true});
        ToolCallParams call;
        call.name = record.required("name").string();
        if (auto arguments = record.optional("arguments")) call.arguments = arguments->value();
        return call;
      });
}

std::string quoted_name_list(const std::vector<McpToolDescription>& tools) {
  std::string out = "[";
  for (std::size_t i = 0; i < tools.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + tools[i].name + "\"";
  }
  return out + "]";
}

Result<void, std::string> write_all(int fd, std::string_view bytes, std::string_view failure) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return tl::unexpected(std::string(failure) + std::strerror(errno));
    if (written == 0) return tl::unexpected(std::string(failure) + "failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// The reply, then its line feed. Writes to the descriptor are unbuffered, so the reply has
// left once they return.
Result<void, std::string> write_reply_line(int fd, std::string_view reply) {
  if (auto written = write_all(fd, reply, "Failed to write internal MCP response: "); !written) {
    return written;
  }
  return write_all(fd, "\n", "Failed to terminate internal MCP response: ");
}

// Reads lines from a file descriptor: a line ends at a line feed (removed with one carriage
// return before it); the last line needs none.
class FdLineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}

  enum class Status { Line, End, Error };

  Status next(std::string& line, std::string& error) {
    for (;;) {
      const std::size_t newline = pending_.find('\n', scanned_);
      if (newline != std::string::npos) {
        line.assign(pending_, 0, newline);
        pending_.erase(0, newline + 1);
        scanned_ = 0;
        return finish(line, error);
      }
      scanned_ = pending_.size();
      if (eof_) {
        if (pending_.empty()) return Status::End;
        line = std::move(pending_);
        pending_.clear();
        scanned_ = 0;
        return finish(line, error);
      }
      char buffer[65536];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = std::strerror(errno);
        return Status::Error;
      }
      if (got == 0) {
        eof_ = true;
      } else {
        pending_.append(buffer, static_cast<std::size_t>(got));
      }
    }
  }

 private:
  static Status finish(std::string& line, std::string& error) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!core::is_valid_utf8(line)) {
      error = "stream did not contain valid UTF-8";
      return Status::Error;
    }
    return Status::Line;
  }

  int fd_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool eof_ = false;
};

// From here on, whatever the process writes to standard output (a library, a child that
// inherits the descriptor) lands on standard error; replies go to a private copy of the
// original descriptor that no child inherits.
Result<int, std::string> reserve_stdout_for_replies() {
  const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (replies < 0) {
    return tl::unexpected(std::string("Failed to reserve standard output: ") +
                          std::strerror(errno));
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int saved = errno;
    ::close(replies);
    return tl::unexpected(std::string("Failed to reserve standard output: ") +
                          std::strerror(saved));
  }
  return replies;
}

}  // namespace

core::Json jsonrpc_result(const core::Json& id, core::Json result) {
  return core::Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

core::Json jsonrpc_error(const core::Json& id, std::int64_t code, std::string_view message) {
  return core::Json{{"jsonrpc", "2.0"},
                    {"id", id},
                    {"error", {{"code", code}, {"message", std::string(message)}}}};
}

Result<void, std::string> write_jsonrpc_payload(int fd, const core::Json& value) {
  std::string buffer;
  buffer.reserve(128);
  try {
    buffer = core::dump_json(value);
  } catch (const std::exception& fault) {
    return tl::unexpected(std::string("Failed to encode internal MCP response: ") + fault.what());
  }
  return write_reply_line(fd, buffer);
}

std::optional<std::string> BridgeServer::handle_line(std::string_view line) {
  const std::string_view trimmed = core::trim_view(line);
  if (trimmed.empty()) return std::nullopt;
  auto request = read_request(trimmed);
  if (!request) {
    return core::dump_json(
        jsonrpc_error(nullptr, -32700, "Invalid JSON-RPC payload: " + request.error()));
  }
  if (!request->id || request->id->is_null()) return std::nullopt;
  const core::Json id = *request->id;
  BridgeReply reply;
  try {
    reply = handle_request(request->method, request->params);
  } catch (const std::exception& fault) {
    reply = tl::unexpected(DispatchError{
        -32603, std::string("Internal MCP bridge failed to handle request: ") + fault.what()});
  } catch (...) {
    reply = tl::unexpected(
        DispatchError{-32603, "Internal MCP bridge failed to handle request: unknown failure"});
  }
  if (reply) return core::dump_json(jsonrpc_result(id, std::move(*reply)));
  return core::dump_json(jsonrpc_error(id, reply.error().code, reply.error().message));
}

BridgeReply BridgeServer::handle_request(std::string_view method,
                                         const std::optional<core::Json>& params) {
  if (method == "initialize") {
    return core::Json{{"capabilities", {{"tools", {{"listChanged", false}}}}},
                      {"protocolVersion", kBridgeProtocolVersion},
                      {"serverInfo", {{"name", server_name_}, {"version", kBridgeServerVersion}}}};
  }
  if (method == "tools/list") return tools_list();
  if (method == "tools/call") return tools_call(params);
  if (method == "ping") return core::Json::object();
  return tl::unexpected(
      DispatchError{-32601, "Unsupported MCP method '" + std::string(method) + "'"});
}

core::Json BridgeServer::tools_list() {
  const auto tools = exposed_tools(runtime_.registry, server_name_);
  logger_.record("INFO", "Internal MCP tools/list: server=" + server_name_ +
                             ", exposed_count=" + std::to_string(tools.size()) +
                             ", exposed_tools=" + quoted_name_list(tools));
  core::Json list = core::Json::array();
  for (const auto& tool : tools) list.push_back(tool.to_json());
  return core::Json{{"tools", std::move(list)}};
}

BridgeReply BridgeServer::tools_call(const std::optional<core::Json>& params) {
  auto call = read_tool_call_params(params);
  if (!call)
    return tl::unexpected(DispatchError{-32602, "Invalid tools/call params: " + call.error()});
  const std::string name = core::trim(call->name);
  if (name.empty()) return tl::unexpected(DispatchError{-32602, "Missing required tool name"});
  const core::Json arguments = call->arguments.value_or(core::Json::object());
  const auto& registry = runtime_.registry;
  if (server_name_ == kAppToolsServerName) {
    if (name == kSearchZentovaTool) {
      auto text = handle_search_zentova_tool(registry, arguments);
      if (!text) return tl::unexpected(DispatchError{-32603, std::move(text.error())});
      return tool_call_result(agent::ToolOutput::success(std::move(*text)));
    }
    if (name == kCallZentovaTool) {
      return handle_call_zentova_tool(default_working_dir_, arguments, registry,
                                      runtime_.parent_conversation_id, relay_);
    }
  }
  const std::string resolved = registry.resolve_tool_name(name).value_or(name);
  auto output = dispatch_zentova_registry_tool(default_working_dir_, arguments, registry, resolved,
                                               name, runtime_.parent_conversation_id, relay_);
  if (!output) return tl::unexpected(std::move(output.error()));
  return tool_call_result(*output);
}

Result<void, std::string> serve_bridge_lines(BridgeServer& server, int in_fd, int out_fd) {
  FdLineReader reader(in_fd);
  std::string line;
  std::string error;
  for (;;) {
    switch (reader.next(line, error)) {
      case FdLineReader::Status::End:
        return {};
      case FdLineReader::Status::Error:
        return tl::unexpected("Internal MCP bridge read failed: " + error);
      case FdLineReader::Status::Line:
        break;
    }
    auto reply = server.handle_line(line);
    if (!reply) continue;
    if (auto written = write_reply_line(out_fd, *reply); !written) return written;
  }
}

Result<void, std::string> run_internal_mcp_bridge() {
  auto replies_fd = reserve_stdout_for_replies();
  if (!replies_fd) return tl::unexpected(std::move(replies_fd.error()));

  const BridgeEnvironment env = BridgeEnvironment::capture();
  apply_bridge_experiment_flags_from_env(env);
  auto profile = internal_mcp_bridge_profile_from_env(env);
  if (!profile) return tl::unexpected(std::move(profile.error()));
  const bool computer = *profile == BridgeProfile::ComputerControl;
  auto parts = build_internal_bridge_registry_with_sdk_configs(env, computer);
  if (!parts) return tl::unexpected(std::move(parts.error()));
  auto remote = parts->remote_workspace;
  auto runtime = build_internal_bridge_runtime_from_parts(
      std::move(*parts), load_internal_mcp_parent_conversation_id_from_env(env), computer);
  auto working_dir = resolve_internal_mcp_default_working_dir(env, remote);
  if (!working_dir) return tl::unexpected(std::move(working_dir.error()));

  BridgeServer server(std::string(server_name_for_profile(*profile)), std::move(runtime),
                      std::move(*working_dir), RelayEndpoint::from_env(env));
  auto served = serve_bridge_lines(server, STDIN_FILENO, *replies_fd);
  if (served) server.runtime().shutdown();
  // The MCP servers the discovery tools started are this process's children; some ignore the
  // end of their input, so they are stopped here on every way out.
  if (auto stopped = mcp::mcp_manager().stop_all(); !stopped) {
    core::Logger().record("WARN",
                          "Failed to stop MCP servers started by the bridge: " + stopped.error());
  }
  ::close(*replies_fd);
  return served;
}

}  // namespace zentova::infra::internal_mcp
