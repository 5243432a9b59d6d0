#include "desktop/infrastructure/mcp/mcp_http_client.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/http/http_client.hpp"
#include "core/http/outbound/outbound_api.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::infra::mcp {

namespace {

constexpr std::chrono::milliseconds kHttpTimeout{30'000};

bool is_visible_header_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
  });
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<std::optional<std::string>, std::string> VaultSecretResolver::lookup(
    std::string_view name) const {
  CredentialsVault vault;
  auto value = vault.load_extension_secret(name);
  if (!value) return core::fail(value.error().to_string());
  return *value;
}

Result<std::optional<std::string>, std::string> fill_header_template(
    std::string_view value, const std::vector<std::string>& allowed,
    const SecretResolver& resolver) {
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value[i] == '$' && i + 1 < value.size() && value[i + 1] == '{') {
      const std::size_t start = i + 2;
      const std::size_t close = value.find('}', start);
      if (close == std::string_view::npos) {
        return core::fail(fmt::format("unterminated ${{...}} in template (started near '{}...)'",
                                      value.substr(start)));
      }
      const std::string name(value.substr(start, close - start));
      if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
        return std::optional<std::string>();
      }
      auto secret = resolver.lookup(name);
      if (!secret) return core::fail(std::move(secret.error()));
      if (!*secret) return std::optional<std::string>();
      out += **secret;
      i = close + 1;
      continue;
    }
    out.push_back(value[i]);
    ++i;
  }
  return std::optional<std::string>(std::move(out));
}

bool McpSseReader::end_event() {
  const bool is_message = !event_ || *event_ == "message";
  if (is_message && !data_.empty()) {
    // A notification or request of the server on the same stream is not the answer.
    auto parsed = core::parse_json(data_, core::JsonMode::Value);
    if (!parsed || !is_server_message(*parsed)) {
      result_ = std::move(data_);
      event_.reset();
      data_.clear();
      return true;
    }
  }
  event_.reset();
  data_.clear();
  return false;
}

bool McpSseReader::feed_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return end_event();
  if (starts_with(line, "event:")) {
    event_ = core::trim(line.substr(6));
  } else if (starts_with(line, "data:")) {
    std::string_view rest = line.substr(5);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (!data_.empty()) data_.push_back('\n');
    data_.append(rest);
  }
  return false;
}

bool McpSseReader::finish() { return end_event(); }

struct McpHttpClient::Reply {
  int status = 0;
  std::string content_type;
  std::optional<std::string> session_id;
  std::string body;
  bool sse_found = false;
  std::string sse_data;
};

McpHttpClient::McpHttpClient(McpHttpServerConfig config, std::shared_ptr<SecretResolver> resolver)
    : config_(std::move(config)), resolver_(std::move(resolver)), catalog_(config_.allowed_tools) {
  if (!resolver_) resolver_ = std::make_shared<VaultSecretResolver>();
}

McpHttpClient::~McpHttpClient() { stop(); }

Result<void, std::string> McpHttpClient::start() {
  if (started_.exchange(true)) return {};
  logger_.record(
      "INFO", fmt::format("Starting HTTP MCP server '{}' against {}", config_.name, config_.url));
  auto handshake = [&]() -> Result<InitializeResult, std::string> {
    auto response = send_request("initialize", initialize_params());
    if (!response) return core::fail(response.error());
    if (!response->result) return core::fail(std::string("No result in initialize response"));
    auto result = decode_initialize_result(*response->result);
    if (!result) return core::fail("Failed to parse initialize result: " + result.error());
    return result;
  }();
  if (!handshake) {
    started_ = false;
    set_session_id(std::nullopt);
    return core::fail(handshake.error());
  }
  logger_.record(
      "INFO", fmt::format("HTTP MCP server '{}' initialized: protocol={}, server={}", config_.name,
                          handshake->protocol_version, describe_server_info(*handshake)));
  send_initialized_notification();
  auto listed = [&]() -> Result<std::vector<McpTool>, std::string> {
    auto response = send_request("tools/list", std::nullopt);
    if (!response) return core::fail(response.error());
    if (!response->result) return core::fail(std::string("No result in tools/list response"));
    auto tools = decode_tools_list(*response->result);
    if (!tools) return core::fail("Failed to parse tools list: " + tools.error());
    return tools;
  }();
  if (!listed) {
    logger_.record("WARN", fmt::format("HTTP MCP server '{}' tools/list failed: {}", config_.name,
                                       listed.error()));
    return {};
  }
  catalog_.replace(std::move(*listed));
  return {};
}

void McpHttpClient::send_initialized_notification() {
  auto reply = post(initialized_notification_line(), /*with_session=*/true);
  std::string problem;
  if (!reply) {
    problem = reply.error();
  } else if (reply->status < 200 || reply->status > 299) {
    problem = fmt::format("returned {}", core::outbound_api::http_status_text(reply->status));
  }
  if (!problem.empty()) {
    logger_.record("WARN", fmt::format("HTTP MCP server '{}' notifications/initialized failed: {}",
                                       config_.name, problem));
  }
}

void McpHttpClient::stop() {
  started_ = false;
  set_session_id(std::nullopt);
  catalog_.clear();
}

void McpHttpClient::set_session_id(std::optional<std::string> id) {
  std::lock_guard lock(session_mutex_);
  session_id_ = std::move(id);
}

std::optional<std::string> McpHttpClient::session_id() const {
  std::lock_guard lock(session_mutex_);
  return session_id_;
}

Result<std::vector<std::pair<std::string, std::string>>, std::string>
McpHttpClient::request_headers(bool with_session) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "application/json"},
      {"Accept", "application/json, text/event-stream"},
      {"MCP-Protocol-Version", std::string(MCP_PROTOCOL_VERSION)},
  };
  if (with_session) {
    if (auto id = session_id()) headers.emplace_back("Mcp-Session-Id", *id);
  }
  for (const auto& [header, value] : config_.headers) {
    auto filled = fill_header_template(value, config_.env_keys, *resolver_);
    if (!filled) return core::fail(std::move(filled.error()));
    if (!*filled) {
      logger_.record("WARN",
                     fmt::format("HTTP MCP '{}': header '{}' references unset secret; sending "
                                 "without it",
                                 config_.name, header));
      continue;
    }
    headers.emplace_back(header, std::move(**filled));
  }
  if (config_.token_env_key) {
    const std::string& key = *config_.token_env_key;
    auto token = resolver_->lookup(key);
    if (!token) {
      return core::fail(
          fmt::format("HTTP MCP '{}': failed to read bearer token '{}' from vault: {}",
                      config_.name, key, token.error()));
    }
    if (!*token) {
      return core::fail(fmt::format("HTTP MCP '{}': bearer token '{}' not set in credentials vault",
                                    config_.name, key));
    }
    headers.emplace_back("Authorization", "Bearer " + **token);
  }
  return headers;
}

Result<McpHttpClient::Reply, std::string> McpHttpClient::post(const std::string& body,
                                                              bool with_session) {
  auto headers = request_headers(with_session);
  if (!headers) return core::fail(std::move(headers.error()));
  core::HttpRequest request;
  request.method = "POST";
  // A configured address with blanks around it could never be posted to.
  request.url = core::trim(config_.url);
  for (auto& [name, value] : *headers) request.headers.add(std::move(name), std::move(value));
  request.body = body;
  request.timeout = kHttpTimeout;

  Reply reply;
  std::string raw;
  std::size_t scanned = 0;
  bool over_cap = false;
  bool looks_like_stream = false;
  bool decided = false;
  McpSseReader sse;
  auto on_chunk = [&](std::string_view chunk) {
    if (raw.size() + chunk.size() > MCP_HTTP_BODY_CAP) {
      over_cap = true;
      return false;
    }
    raw.append(chunk);
    if (!decided) {
      const auto first = raw.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) return true;
      decided = true;
      looks_like_stream = raw[first] != '{' && raw[first] != '[';
    }
    if (!looks_like_stream) return true;
    // An event stream ends the transfer at its first qualifying event: servers may keep the
    // stream open after the answer.
    for (;;) {
      const auto newline = raw.find('\n', scanned);
      if (newline == std::string::npos) return true;
      const std::string_view line(raw.data() + scanned, newline - scanned);
      scanned = newline + 1;
      if (sse.feed_line(line)) {
        reply.sse_found = true;
        reply.sse_data = sse.data();
        return false;
      }
    }
  };
  auto response = core::http_stream(request, on_chunk);
  if (!response) {
    return core::fail(
        fmt::format("HTTP request to MCP '{}' failed: {}", config_.name, response.error()));
  }
  reply.status = response->status;
  if (auto type = response->headers.get("Content-Type"); type && is_visible_header_text(*type)) {
    reply.content_type = *type;
  }
  if (auto id = response->headers.get("Mcp-Session-Id"); id && is_visible_header_text(*id)) {
    std::string trimmed = core::trim(*id);
    if (!trimmed.empty()) reply.session_id = std::move(trimmed);
  }
  if (over_cap) {
    if (auto length = response->headers.get("Content-Length")) {
      std::uint64_t announced = 0;
      if (std::sscanf(length->c_str(), "%lu", &announced) == 1 && announced > MCP_HTTP_BODY_CAP) {
        return core::fail(
            fmt::format("HTTP MCP '{}' refused: response Content-Length {} exceeds cap {} bytes",
                        config_.name, announced, MCP_HTTP_BODY_CAP));
      }
    }
    return core::fail(
        fmt::format("Failed to read body from MCP '{}': response exceeds {} byte "
                    "cap; refusing to buffer (possible DOS)",
                    config_.name, MCP_HTTP_BODY_CAP));
  }
  reply.body = response->is_success() ? std::move(raw) : std::move(response->body);
  const std::size_t checked = reply.sse_found
                                  ? core::floor_char_boundary(reply.body, reply.body.size())
                                  : reply.body.size();
  if (!core::is_valid_utf8(std::string_view(reply.body).substr(0, checked))) {
    return core::fail(fmt::format(
        "Failed to read body from MCP '{}': response body not valid UTF-8: invalid utf-8 sequence",
        config_.name));
  }
  if (!reply.sse_found && looks_like_stream) {
    // The stream ended: the pending event may still qualify.
    if (scanned < reply.body.size()) {
      sse.feed_line(std::string_view(reply.body).substr(scanned));
    }
    if (sse.finish()) {
      reply.sse_found = true;
      reply.sse_data = sse.data();
    }
  }
  return reply;
}

Result<JsonRpcResponse, std::string> McpHttpClient::decode_reply(const Reply& reply) {
  if (reply.status < 200 || reply.status > 299) {
    return core::fail(fmt::format("HTTP MCP '{}' returned {} ({}): {}", config_.name,
                                  core::outbound_api::http_status_text(reply.status),
                                  reply.content_type, reply.body));
  }
  auto could_not_parse = [&](const std::string& error) {
    return core::fail(fmt::format("HTTP MCP '{}' response could not be parsed ({}): {}",
                                  config_.name, reply.content_type, error));
  };
  Result<JsonRpcResponse, std::string> decoded = core::fail(std::string());
  if (starts_with(reply.content_type, "application/json")) {
    decoded = decode_response_text(reply.body);
  } else if (starts_with(reply.content_type, "text/event-stream")) {
    if (!reply.sse_found) return could_not_parse("no `event: message` frame in SSE body");
    decoded = decode_response_text(reply.sse_data);
  } else {
    decoded = decode_response_text(reply.body);
    if (!decoded) {
      return could_not_parse(fmt::format(
          "unsupported content-type '{}' and body did not parse as JSON", reply.content_type));
    }
  }
  if (!decoded) return could_not_parse(decoded.error());
  return decoded;
}

Result<JsonRpcResponse, std::string> McpHttpClient::send_request(std::string method,
                                                                 std::optional<Json> params) {
  const std::uint64_t id = next_id_.fetch_add(1);
  const bool is_initialize = method == "initialize";
  const std::string body = JsonRpcRequest::make(id, method, std::move(params)).encode();
  logger_.record("INFO", fmt::format("HTTP MCP '{}' POST {} method={} id={}", config_.name,
                                     config_.url, method, id));
  auto reply = post(body, !is_initialize);
  if (!reply) return core::fail(std::move(reply.error()));
  auto response = decode_reply(*reply);
  if (!response) return response;
  if (response->error) {
    return core::fail(fmt::format("MCP error from '{}': {} (code: {})", config_.name,
                                  response->error->message, response->error->code));
  }
  if (is_initialize) set_session_id(reply->session_id);
  return response;
}

Result<McpToolResult, std::string> McpHttpClient::call_tool(std::string_view tool,
                                                            std::optional<Json> arguments) {
  return call_allowed_tool(catalog_, config_.name, tool, std::move(arguments),
                           [this](std::string method, std::optional<Json> params) {
                             return send_request(std::move(method), std::move(params));
                           });
}

std::vector<McpTool> McpHttpClient::get_tools() const { return catalog_.tools(); }

bool McpHttpClient::is_tool_allowed(std::string_view tool) const { return catalog_.allows(tool); }

std::vector<McpTool> McpHttpClient::get_exposed_tools() const { return catalog_.exposed(); }

void McpHttpClient::set_allowed_tools(std::vector<std::string> tools) {
  catalog_.set_allowed(std::move(tools));
}

}  // namespace zentova::infra::mcp
