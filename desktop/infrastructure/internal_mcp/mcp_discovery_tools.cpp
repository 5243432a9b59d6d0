#include "desktop/infrastructure/internal_mcp/mcp_discovery_tools.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_environment.hpp"
#include "desktop/infrastructure/internal_mcp/tool_listing.hpp"
#include "desktop/infrastructure/mcp/mcp_manager.hpp"
#include "desktop/infrastructure/repositories/mcp_config_repository.hpp"

namespace zentova::infra::internal_mcp {
namespace {

using AllowedServers = std::optional<std::vector<std::string>>;
using Outcome = agent::ToolResult;

enum class SearchMcpToolMode { ListServers, Search, Get };

struct SearchMcpToolParams {
  SearchMcpToolMode mode = SearchMcpToolMode::ListServers;
  std::optional<std::string> server_name;
  std::optional<std::string> query;
  std::optional<std::string> tool_name;
  std::optional<std::uint64_t> limit;
};

struct CallMcpToolParams {
  std::string server_name;
  std::string tool_name;
  std::optional<core::Json> arguments;
};

tl::unexpected<agent::ToolError> failure(std::string message) {
  return tl::unexpected(agent::ToolError::execution(std::move(message)));
}

bool allowed_by(const AllowedServers& allowed, std::string_view name) {
  if (!allowed) return true;
  return std::any_of(allowed->begin(), allowed->end(),
                     [&](const std::string& entry) { return core::ascii_iequals(entry, name); });
}

Result<SearchMcpToolParams, std::string> decode_search(const core::Json& input) {
  return core::read_json_value(input, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct SearchMcpToolParams",
                                {"mode", "server_name", "query", "tool_name", "limit"},
                                core::RecordShape{.allow_array = true});
    SearchMcpToolParams params;
    if (record.has("mode")) {
      static constexpr std::array<std::pair<std::string_view, SearchMcpToolMode>, 3> kModes{
          {{"list_servers", SearchMcpToolMode::ListServers},
           {"search", SearchMcpToolMode::Search},
           {"get", SearchMcpToolMode::Get}}};
      params.mode = record.required("mode").enumeration(kModes, SearchMcpToolMode::ListServers);
    }
    if (auto server = optional_aliased(record, "server_name", "serverName")) {
      params.server_name = server->string();
    }
    params.query = record.optional("query", &core::JsonCursor::string);
    if (auto tool = optional_aliased(record, "tool_name", "toolName")) {
      params.tool_name = tool->string();
    }
    if (auto limit = record.optional("limit")) {
      params.limit = deserialize_optional_usize_from_integerish(*limit);
    }
    return params;
  });
}

Result<CallMcpToolParams, std::string> decode_call(const core::Json& input) {
  return core::read_json_value(input, [](const core::JsonCursor& cursor) {
    auto record =
        cursor.record("struct CallMcpToolParams", {"server_name", "tool_name", "arguments"},
                      core::RecordShape{.allow_array = true});
    CallMcpToolParams params;
    const auto required_aliased = [&](std::string_view field, std::string_view alias) {
      if (auto value = optional_aliased(record, field, alias)) return value->string();
      if (cursor.ok()) cursor.fail("missing field `" + std::string(field) + "`");
      return std::string();
    };
    params.server_name = required_aliased("server_name", "serverName");
    params.tool_name = required_aliased("tool_name", "toolName");
    if (auto arguments = record.optional("arguments")) params.arguments = arguments->value();
    return params;
  });
}

struct SearchableServer {
  std::string name;
  mcp::McpServerSpec spec;
};

const std::vector<std::string>& spec_allowed_tools(const mcp::McpServerSpec& spec) {
  return std::visit(
      [](const auto& config) -> const std::vector<std::string>& { return config.allowed_tools; },
      spec);
}

bool spec_disabled(const mcp::McpServerSpec& spec) {
  return std::visit([](const auto& config) { return config.disabled; }, spec);
}

Result<std::vector<SearchableServer>, std::string> searchable_servers(
    const AllowedServers& allowed) {
  auto config = McpConfigRepository().load_mcp_config();
  if (!config)
    return tl::unexpected("Failed to load MCP config for discovery: " + config.error().to_string());
  std::vector<SearchableServer> servers;
  for (const auto& [name, server] : config->mcp_servers) {
    if (server.disabled || !allowed_by(allowed, name)) continue;
    auto spec = server.to_runtime_spec(name);
    if (!spec) {
      return tl::unexpected("MCP server '" + name +
                            "' config is invalid: " + spec.error().to_string());
    }
    servers.push_back({mcp::spec_name(*spec), std::move(*spec)});
  }
  std::stable_sort(servers.begin(), servers.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return servers;
}

Result<std::vector<SearchableServer>, std::string> select_servers(
    const AllowedServers& allowed, const std::optional<std::string>& requested) {
  auto servers = searchable_servers(allowed);
  if (!servers) return servers;
  const std::string wanted = core::trim(requested.value_or(""));
  if (wanted.empty()) return servers;
  std::vector<SearchableServer> kept;
  for (auto& server : *servers) {
    if (core::ascii_iequals(server.name, wanted)) kept.push_back(std::move(server));
  }
  if (kept.empty()) return tl::unexpected("MCP server '" + wanted + "' is not searchable");
  return kept;
}

Result<void, std::string> ensure_running(const SearchableServer& server) {
  auto& manager = mcp::mcp_manager();
  if (manager.is_server_running(server.name)) return {};
  return manager.start_server_spec(server.spec);
}

std::vector<mcp::McpTool> exposed_server_tools(const SearchableServer& server) {
  auto tools = mcp::mcp_manager().get_server_tools(server.name);
  const auto& allowed = spec_allowed_tools(server.spec);
  if (allowed.empty()) return tools;
  std::erase_if(tools, [&](const mcp::McpTool& tool) {
    return std::find(allowed.begin(), allowed.end(), tool.name) == allowed.end();
  });
  return tools;
}

core::Json optional_text(const std::optional<std::string>& text) {
  return text ? core::Json(*text) : core::Json();
}

Outcome text_output(const core::Json& value) {
  auto text = encode_tool_json(value);
  if (!text) return failure(text.error());
  return agent::ToolOutput::success(std::move(*text));
}

Outcome list_servers(const AllowedServers& allowed) {
  auto servers = searchable_servers(allowed);
  if (!servers) return failure(servers.error());
  core::Json list = core::Json::array();
  for (const auto& server : *servers) {
    list.push_back(
        {{"name", server.name},
         {"disabled", spec_disabled(server.spec)},
         {"allowedTools", spec_allowed_tools(server.spec)},
         {"status", mcp::mcp_manager().is_server_running(server.name) ? "running" : "configured"}});
  }
  return text_output({{"servers", std::move(list)},
                      {"instructions",
                       "Call search_mcp_tool with mode='search', server_name, and query to find "
                       "tools. Call mode='get' with server_name and tool_name to fetch a full "
                       "schema. Then call call_mcp_tool with server_name, tool_name, and "
                       "arguments."}});
}

Outcome search_tools(const AllowedServers& allowed, const SearchMcpToolParams& params) {
  const std::size_t limit = clamp_search_limit(params.limit);
  const std::string query = core::ascii_lower(core::trim(params.query.value_or("")));
  auto servers = select_servers(allowed, params.server_name);
  if (!servers) return failure(servers.error());
  core::Json matches = core::Json::array();
  for (const auto& server : *servers) {
    if (matches.size() >= limit) break;
    if (auto started = ensure_running(server); !started) return failure(started.error());
    for (const auto& tool : exposed_server_tools(server)) {
      const std::string schema = core::dump_json(tool.input_schema);
      if (!query.empty()) {
        const std::string text =
            core::ascii_lower(tool.name + "\n" + tool.description.value_or("") + "\n" + schema);
        if (text.find(query) == std::string::npos) continue;
      }
      matches.push_back({{"serverName", server.name},
                         {"name", tool.name},
                         {"description",
                          tool.description ? core::Json(truncate_for_search(*tool.description, 240))
                                           : core::Json()},
                         {"inputSchemaPreview", truncate_for_search(schema, 480)}});
      if (matches.size() >= limit) break;
    }
  }
  const std::size_t count = matches.size();
  return text_output({{"query", query},
                      {"matchCount", count},
                      {"matches", std::move(matches)},
                      {"instructions",
                       "Call search_mcp_tool with mode='get', server_name, and tool_name to "
                       "retrieve the full schema for one match, then use call_mcp_tool to execute "
                       "it."}});
}

Outcome get_tool(const AllowedServers& allowed, const SearchMcpToolParams& params) {
  const std::string server_name = core::trim(params.server_name.value_or(""));
  if (server_name.empty()) return failure("mode='get' requires server_name");
  const std::string tool_name = core::trim(params.tool_name.value_or(""));
  if (tool_name.empty()) return failure("mode='get' requires tool_name");
  auto servers = select_servers(allowed, server_name);
  if (!servers) return failure(servers.error());
  const SearchableServer& server = servers->front();
  if (auto started = ensure_running(server); !started) return failure(started.error());
  for (const auto& tool : exposed_server_tools(server)) {
    if (tool.name != tool_name) continue;
    return text_output({{"serverName", server.name},
                        {"tool",
                         {{"name", tool.name},
                          {"description", optional_text(tool.description)},
                          {"inputSchema", tool.input_schema}}},
                        {"instructions",
                         "Call call_mcp_tool with this server_name, tool_name, and an arguments "
                         "object that matches inputSchema."}});
  }
  return failure("MCP tool '" + tool_name + "' is not visible in searchable server '" +
                 server.name + "'");
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

class McpToolSearchHandler final : public agent::ToolHandler {
 public:
  explicit McpToolSearchHandler(AllowedServers allowed) : allowed_(std::move(allowed)) {}

  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    auto params =
        decode_search(invocation.input.is_null() ? core::Json::object() : invocation.input);
    if (!params) return failure("Invalid search_mcp_tool input: " + params.error());
    switch (params->mode) {
      case SearchMcpToolMode::ListServers:
        return list_servers(allowed_);
      case SearchMcpToolMode::Search:
        return search_tools(allowed_, *params);
      case SearchMcpToolMode::Get:
        return get_tool(allowed_, *params);
    }
    return failure("unreachable search mode");
  }

 private:
  AllowedServers allowed_;
};

class McpToolCallHandler final : public agent::ToolHandler {
 public:
  explicit McpToolCallHandler(AllowedServers allowed) : allowed_(std::move(allowed)) {}

  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    auto params = decode_call(invocation.input.is_null() ? core::Json::object() : invocation.input);
    if (!params) return failure("Invalid call_mcp_tool input: " + params.error());
    const std::string server_name = core::trim(params->server_name);
    const std::string tool_name = core::trim(params->tool_name);
    if (server_name.empty()) return failure("server_name is required");
    if (tool_name.empty()) return failure("tool_name is required");
    if (!allowed_by(allowed_, server_name)) {
      return failure("MCP server '" + server_name + "' is not exposed to call_mcp_tool");
    }
    auto config = McpConfigRepository().load_mcp_config();
    if (!config) return failure("Failed to load MCP config: " + config.error().to_string());
    std::optional<SearchableServer> server;
    for (const auto& [name, entry] : config->mcp_servers) {
      if (entry.disabled || !allowed_by(allowed_, name) ||
          !core::ascii_iequals(name, server_name)) {
        continue;
      }
      auto spec = entry.to_runtime_spec(name);
      if (!spec) {
        return failure("MCP server '" + name + "' config is invalid: " + spec.error().to_string());
      }
      server = SearchableServer{mcp::spec_name(*spec), std::move(*spec)};
      break;
    }
    if (!server) return failure("MCP server '" + server_name + "' is not callable");
    if (auto started = ensure_running(*server); !started) return failure(started.error());
    std::optional<core::Json> arguments;
    if (params->arguments && !params->arguments->is_null()) arguments = params->arguments;
    auto result = mcp::mcp_manager().call_tool(server->name, tool_name, std::move(arguments));
    if (!result) {
      return failure("MCP tool '" + tool_name + "' on '" + server->name +
                     "' failed: " + result.error());
    }
    return output_from(*result);
  }

 private:
  static agent::ToolOutput output_from(const mcp::McpToolResult& result) {
    std::vector<std::string> parts;
    std::vector<domain::ImageData> images;
    std::vector<std::string> notes;
    std::size_t index = 0;
    for (const auto& item : result.content) {
      switch (item.kind) {
        case mcp::McpContentKind::Text:
          if (!core::is_blank(item.text)) parts.push_back(item.text);
          break;
        case mcp::McpContentKind::Image: {
          ++index;
          auto image = normalize_provider_image_for_model_input(item.data, item.mime_type);
          if (image) {
            images.push_back(std::move(*image));
          } else {
            notes.push_back("image " + std::to_string(index) + ": " + image.error());
          }
          break;
        }
        case mcp::McpContentKind::Resource:
          parts.push_back(item.resource_text ? *item.resource_text
                                             : "[Resource: " + item.uri + "]");
          break;
      }
    }
    if (!notes.empty()) {
      std::string joined;
      for (const auto& note : notes) joined += (joined.empty() ? "" : "; ") + note;
      parts.push_back(std::to_string(notes.size()) + " MCP image" + plural(notes.size()) +
                      " could not be normalized for model input: " + joined);
    }
    std::string text;
    if (!parts.empty() || images.empty()) {
      for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? "\n" : "") + parts[i];
    } else {
      text = "MCP tool returned " + std::to_string(images.size()) + " image" +
             plural(images.size()) + ".";
    }
    return agent::ToolOutput{std::move(text), std::nullopt, result.is_error}.with_images(
        std::move(images));
  }

  AllowedServers allowed_;
};

}  // namespace

Result<domain::ImageData, std::string> normalize_provider_image_for_model_input(
    std::string_view data, std::string_view media_type) {
  std::string type(media_type);
  std::string_view payload = data;
  if (core::ascii_istarts_with(payload, "data:")) {
    const std::size_t comma = payload.find(',');
    if (comma == std::string_view::npos) {
      return tl::unexpected(std::string("invalid base64 image data: missing ',' in data URL"));
    }
    std::string_view header = payload.substr(5, comma - 5);
    const std::size_t semicolon = header.find(';');
    if (semicolon != std::string_view::npos && semicolon > 0) type = header.substr(0, semicolon);
    payload = payload.substr(comma + 1);
  }
  const std::string trimmed = core::trim(payload);
  auto bytes = core::base64_decode(trimmed);
  if (!bytes) return tl::unexpected("invalid base64 image data: " + bytes.error());
  if (bytes->empty()) return tl::unexpected(std::string("invalid base64 image data: empty image"));
  if (core::is_blank(type)) type = "image/png";
  return domain::ImageData{trimmed, core::ascii_lower(core::trim(type))};
}

agent::ToolSpec search_mcp_tool_spec() {
  agent::ToolSpec spec(
      std::string(kSearchMcpTool),
      "Search external MCP server tools without injecting every MCP tool schema into the chat. "
      "Use this to list MCP servers, grep-like search tool names/descriptions/schemas, or fetch "
      "one full tool schema before calling it with call_mcp_tool.",
      core::Json{
          {"type", "object"},
          {"properties",
           {{"mode",
             {{"type", "string"},
              {"enum", {"list_servers", "search", "get"}},
              {"description",
               "list_servers lists searchable MCP servers without starting them and is the "
               "default; search returns concise matches; get returns one full tool schema."}}},
            {"server_name",
             {{"type", "string"},
              {"description",
               "MCP server name to search, such as canvas. Required for get; recommended for "
               "search."}}},
            {"query",
             {{"type", "string"},
              {"description",
               "Case-insensitive grep text matched against tool name, description, and input "
               "schema."}}},
            {"tool_name", get_tool_name_property()},
            {"limit", search_limit_property("Maximum number of concise search matches to return. "
                                            "Defaults to 20.")}}}});
  spec.parallel_safe = true;
  return spec;
}

agent::ToolSpec call_mcp_tool_spec() {
  agent::ToolSpec spec(
      std::string(kCallMcpTool),
      "Call an external MCP server tool after discovering its schema with search_mcp_tool. Pass "
      "the server name, tool name, and arguments object expected by that tool.",
      core::Json{
          {"type", "object"},
          {"required", {"server_name", "tool_name"}},
          {"properties",
           {{"server_name",
             {{"type", "string"},
              {"description", "Exact MCP server name, such as zentova-computer."}}},
            {"tool_name",
             {{"type", "string"},
              {"description", "Exact MCP tool name to call, such as ui_snapshot."}}},
            {"arguments",
             {{"type", "object"}, {"description", "Arguments for the selected MCP tool."}}}}}});
  spec.mutating = true;
  return spec;
}

void register_mcp_discovery_tools_with_allowed_servers(
    agent::ToolRegistry& registry, std::optional<std::vector<std::string>> allowed) {
  AllowedServers cleaned;
  if (allowed) cleaned = clean_allowed_server_names(*allowed);
  registry.register_spec(search_mcp_tool_spec());
  registry.register_handler(std::string(kSearchMcpTool),
                            std::make_shared<McpToolSearchHandler>(cleaned));
  registry.register_spec(call_mcp_tool_spec());
  registry.register_handler(std::string(kCallMcpTool),
                            std::make_shared<McpToolCallHandler>(std::move(cleaned)));
}

}  // namespace zentova::infra::internal_mcp
