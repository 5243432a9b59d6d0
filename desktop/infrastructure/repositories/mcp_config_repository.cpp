#include "desktop/infrastructure/repositories/mcp_config_repository.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"
#include "core/fs/paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/store_lock.hpp"
#include "core/text/text.hpp"

namespace zentova::infra {

using core::JsonCursor;
using core::JsonRecord;
using core::OrderedJson;

namespace {

// A built-in name that is no longer built in; its untouched seeded entry is pruned.
constexpr std::string_view kRetiredBundledName = "dravo";

template <class T, class F>
T field_or_default(const JsonRecord& record, std::string_view key, F&& read) {
  if (!record.has(key)) return T{};
  return read(record.required(key));
}

std::vector<std::string> read_strings(const JsonCursor& cur) {
  return cur.sequence_of(&JsonCursor::string);
}

std::map<std::string, std::string> read_string_map(const JsonCursor& cur) {
  return cur.map_of(&JsonCursor::string);
}

McpHttpAuth read_auth(const JsonCursor& cur) {
  auto record = cur.record("internally tagged enum McpHttpAuth", {"kind", "tokenEnvKey"});
  McpHttpAuth auth;
  const std::size_t kind = record.required("kind").variant({"none", "bearer"});
  if (kind == 1) {
    auth.kind = McpHttpAuth::Kind::Bearer;
    auth.token_env_key = record.required("tokenEnvKey").string();
  }
  return auth;
}

OrderedJson string_map_json(const std::map<std::string, std::string>& map) {
  OrderedJson out = OrderedJson::object();
  for (const auto& [key, value] : map) out[key] = value;
  return out;
}

// The data folder is private to the user: a folder made here gets mode 0700.
Result<void> ensure_config_dir(const std::filesystem::path& dir) {
  std::error_code error;
  const bool created = std::filesystem::create_directories(dir, error);
  if (error) {
    return tl::unexpected(DomainError::file_system("Failed to create app dir: " +
                                                   core::io_error_text(error.value())));
  }
  if (created) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
  return {};
}

bool is_bundled_name(std::string_view name) {
  return mcp::default_seed_configs().count(std::string(name)) != 0;
}

}  // namespace

const std::vector<std::string_view>& mcp_server_field_names() {
  static const std::vector<std::string_view> names = {
      "command", "args", "env",      "transport",   "uri",         "headers",
      "envKeys", "auth", "disabled", "autoApprove", "allowedTools"};
  return names;
}

McpServerConfig read_mcp_server_fields(const JsonRecord& record, bool with_auto_approve) {
  McpServerConfig config;
  config.command = field_or_default<std::string>(record, "command",
                                                 [](const JsonCursor& c) { return c.string(); });
  config.args = field_or_default<std::vector<std::string>>(record, "args", read_strings);
  config.env = field_or_default<std::map<std::string, std::string>>(record, "env", read_string_map);
  config.transport = record.optional("transport", [](const JsonCursor& c) {
    return c.variant({"stdio", "streamableHttp"}) == 1 ? McpServerTransport::StreamableHttp
                                                       : McpServerTransport::Stdio;
  });
  config.uri = record.optional("uri", &JsonCursor::string);
  config.headers =
      field_or_default<std::map<std::string, std::string>>(record, "headers", read_string_map);
  config.env_keys = field_or_default<std::vector<std::string>>(record, "envKeys", read_strings);
  config.auth = record.optional("auth", read_auth);
  config.disabled =
      field_or_default<bool>(record, "disabled", [](const JsonCursor& c) { return c.boolean(); });
  if (with_auto_approve) {
    config.auto_approve =
        field_or_default<std::vector<std::string>>(record, "autoApprove", read_strings);
  }
  config.allowed_tools =
      field_or_default<std::vector<std::string>>(record, "allowedTools", read_strings);
  return config;
}

const char* mcp_transport_name(McpServerTransport transport) {
  return transport == McpServerTransport::StreamableHttp ? "streamableHttp" : "stdio";
}

void write_mcp_server_fields(const McpServerConfig& config, OrderedJson& out) {
  out["command"] = config.command;
  out["args"] = config.args;
  out["env"] = string_map_json(config.env);
  if (config.transport) out["transport"] = mcp_transport_name(*config.transport);
  if (config.uri) out["uri"] = *config.uri;
  if (!config.headers.empty()) out["headers"] = string_map_json(config.headers);
  if (!config.env_keys.empty()) out["envKeys"] = config.env_keys;
  if (config.auth) {
    OrderedJson auth = OrderedJson::object();
    if (config.auth->kind == McpHttpAuth::Kind::Bearer) {
      auth["kind"] = "bearer";
      auth["tokenEnvKey"] = config.auth->token_env_key;
    } else {
      auth["kind"] = "none";
    }
    out["auth"] = std::move(auth);
  }
  out["disabled"] = config.disabled;
  out["autoApprove"] = config.auto_approve;
  if (!config.allowed_tools.empty()) out["allowedTools"] = config.allowed_tools;
}

Result<mcp::McpServerSpec> McpServerConfig::to_runtime_spec(const std::string& name) const {
  if (transport == McpServerTransport::StreamableHttp) {
    if (!uri || core::trim_view(*uri).empty()) {
      return tl::unexpected(DomainError::file_system(
          fmt::format("MCP server '{}' has transport=streamableHttp but no uri", name)));
    }
    const std::string scheme_check = core::ascii_lower(core::trim_view(*uri));
    if (scheme_check.rfind("http://", 0) != 0 && scheme_check.rfind("https://", 0) != 0) {
      return tl::unexpected(DomainError::file_system(fmt::format(
          "MCP server '{}' has unsupported uri scheme: '{}'. Only http:// and https:// are "
          "allowed for Streamable-HTTP transport.",
          name, *uri)));
    }
    mcp::McpHttpServerConfig http;
    http.name = name;
    http.url = *uri;
    http.headers = headers;
    http.env_keys = env_keys;
    if (auth && auth->kind == McpHttpAuth::Kind::Bearer) http.token_env_key = auth->token_env_key;
    http.allowed_tools = allowed_tools;
    http.disabled = disabled;
    return mcp::McpServerSpec(std::move(http));
  }
  mcp::McpStdioServerConfig stdio;
  stdio.name = name;
  stdio.command = command;
  stdio.args = args;
  stdio.env = env;
  stdio.allowed_tools = allowed_tools;
  stdio.disabled = disabled;
  return mcp::McpServerSpec(std::move(stdio));
}

McpConfigFile McpConfigFile::default_config() {
  McpConfigFile file;
  for (const auto& [name, seed] : mcp::default_seed_configs()) {
    file.mcp_servers[name] = server_config_from_seed(seed);
  }
  return file;
}

std::set<std::string> McpConfigFile::bundled_server_names() {
  std::set<std::string> names;
  for (const auto& [name, seed] : mcp::default_seed_configs()) names.insert(name);
  return names;
}

McpServerConfig McpConfigFile::server_config_from_seed(const mcp::BundledMcpSeedConfig& seed) {
  McpServerConfig config;
  config.command = seed.command;
  config.args = seed.args;
  config.env = seed.env;
  config.disabled = seed.disabled;
  return config;
}

bool McpConfigFile::suppress_bundled_server(std::string_view name) {
  const std::string trimmed = core::trim(name);
  if (trimmed.empty() || !is_bundled_name(trimmed)) return false;
  const bool deleted = mcp_servers.erase(trimmed) != 0;
  if (std::find(suppressed_bundled_servers.begin(), suppressed_bundled_servers.end(), trimmed) !=
      suppressed_bundled_servers.end()) {
    return deleted || normalize_suppressed_bundled_servers();
  }
  suppressed_bundled_servers.push_back(trimmed);
  return true;
}

void McpConfigFile::unsuppress_bundled_server(std::string_view name) {
  const std::string trimmed = core::trim(name);
  std::erase(suppressed_bundled_servers, trimmed);
}

bool McpConfigFile::normalize_suppressed_bundled_servers() {
  std::vector<std::string> cleaned;
  for (const auto& entry : suppressed_bundled_servers) {
    std::string trimmed = core::trim(entry);
    if (!trimmed.empty() && is_bundled_name(trimmed)) cleaned.push_back(std::move(trimmed));
  }
  std::sort(cleaned.begin(), cleaned.end());
  cleaned.erase(std::unique(cleaned.begin(), cleaned.end()), cleaned.end());
  const bool changed = cleaned != suppressed_bundled_servers;
  suppressed_bundled_servers = std::move(cleaned);
  return changed;
}

bool McpConfigFile::remove_suppressed_bundled_server_entries() {
  bool removed = false;
  for (const auto& name : suppressed_bundled_servers) removed |= mcp_servers.erase(name) != 0;
  return removed;
}

Result<McpConfigFile, std::string> parse_mcp_config_text(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cur) {
    auto record = cur.record("struct McpConfigFile", {"mcpServers", "suppressedBundledServers"});
    McpConfigFile file;
    file.mcp_servers = record.required("mcpServers").map_of([](const JsonCursor& entry) {
      return read_mcp_server_fields(
          entry.record("struct McpServerConfig", mcp_server_field_names()));
    });
    file.suppressed_bundled_servers = field_or_default<std::vector<std::string>>(
        record, "suppressedBundledServers", read_strings);
    return file;
  });
}

std::string write_mcp_config_text(const McpConfigFile& file) {
  OrderedJson out = OrderedJson::object();
  OrderedJson servers = OrderedJson::object();
  for (const auto& [name, config] : file.mcp_servers) {
    OrderedJson entry = OrderedJson::object();
    write_mcp_server_fields(config, entry);
    servers[name] = std::move(entry);
  }
  out["mcpServers"] = std::move(servers);
  if (!file.suppressed_bundled_servers.empty()) {
    out["suppressedBundledServers"] = file.suppressed_bundled_servers;
  }
  return core::dump_json(out, 2);
}

McpConfigRepository::McpConfigRepository() : config_dir_(core::zentova_data_dir()) {}

McpConfigRepository::McpConfigRepository(std::filesystem::path config_dir)
    : config_dir_(std::move(config_dir)) {}

bool McpConfigRepository::prune_deprecated_bundled_seed_entries(McpConfigFile& file) const {
  bool pruned = false;
  for (auto it = file.mcp_servers.begin(); it != file.mcp_servers.end();) {
    const auto& [name, server] = *it;
    const std::string trimmed = core::trim(name);
    const bool retired =
        !is_bundled_name(name) && name == kRetiredBundledName && server.disabled &&
        server.env.empty() && server.auto_approve.empty() && server.allowed_tools.empty() &&
        std::filesystem::path(server.command) == config_dir_ / "runtime" / "uv" / "uv" &&
        !trimmed.empty() && server.args.size() == 4 && server.args[0] == "--directory" &&
        std::filesystem::path(server.args[1]) == config_dir_ / "mcp" / (trimmed + "-mcp") &&
        server.args[2] == "run" && server.args[3] == "server.py";
    if (retired) {
      it = file.mcp_servers.erase(it);
      pruned = true;
    } else {
      ++it;
    }
  }
  return pruned;
}

Result<McpConfigFile> McpConfigRepository::load_locked() const {
  const auto path = config_path();
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) {
    McpConfigFile fresh = McpConfigFile::default_config();
    auto saved = save_locked(fresh);
    if (!saved) return tl::unexpected(std::move(saved.error()));
    return fresh;
  }
  auto text = core::read_utf8_file(path);
  if (!text)
    return tl::unexpected(DomainError::file_system("Failed to read MCP config: " + text.error()));
  auto parsed = parse_mcp_config_text(*text);
  if (!parsed) {
    return tl::unexpected(
        DomainError::file_system("Failed to parse MCP config: " + parsed.error()));
  }
  McpConfigFile file = std::move(*parsed);
  bool changed = file.normalize_suppressed_bundled_servers();
  changed = file.remove_suppressed_bundled_server_entries() || changed;
  for (const auto& [name, seed] : mcp::default_seed_configs()) {
    if (std::find(file.suppressed_bundled_servers.begin(), file.suppressed_bundled_servers.end(),
                  name) != file.suppressed_bundled_servers.end()) {
      continue;
    }
    if (file.mcp_servers.count(name) != 0) continue;
    file.mcp_servers[name] = McpConfigFile::server_config_from_seed(seed);
    changed = true;
  }
  const bool pruned = prune_deprecated_bundled_seed_entries(file);
  if (changed || pruned) {
    auto saved = save_locked(file);
    if (!saved) return tl::unexpected(std::move(saved.error()));
  }
  return file;
}

Result<void> McpConfigRepository::save_locked(const McpConfigFile& file) const {
  auto dir = ensure_config_dir(config_dir_);
  if (!dir) return dir;
  McpConfigFile copy = file;
  copy.normalize_suppressed_bundled_servers();
  copy.remove_suppressed_bundled_server_entries();
  // The file names the user's servers, their commands and environments: private to the user.
  return core::atomic_write(config_path(), write_mcp_config_text(copy), 0600);
}

Result<McpConfigFile> McpConfigRepository::load_mcp_config() const {
  auto dir = ensure_config_dir(config_dir_);
  if (!dir) return tl::unexpected(std::move(dir.error()));
  return core::with_store_lock(config_path(), [&] { return load_locked(); });
}

Result<void> McpConfigRepository::save_mcp_config(const McpConfigFile& file) const {
  auto dir = ensure_config_dir(config_dir_);
  if (!dir) return dir;
  return core::with_store_lock(config_path(), [&] { return save_locked(file); });
}

Result<void> McpConfigRepository::modify(
    const std::function<Result<void>(McpConfigFile&)>& change) const {
  auto dir = ensure_config_dir(config_dir_);
  if (!dir) return dir;
  return core::with_store_lock(config_path(), [&]() -> Result<void> {
    auto file = load_locked();
    if (!file) return tl::unexpected(std::move(file.error()));
    auto changed = change(*file);
    if (!changed) return changed;
    return save_locked(*file);
  });
}

}  // namespace zentova::infra
