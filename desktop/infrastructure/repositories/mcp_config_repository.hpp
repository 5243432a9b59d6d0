#pragma once

// The user's MCP server configuration, ~/.zentova/mcp_servers.json: its records, the seeding
// of the built-in servers, the list of built-in servers the user removed, and the conversion of
// one entry into the runtime description the manager starts.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "desktop/infrastructure/mcp/bundled_servers.hpp"
#include "desktop/infrastructure/mcp/mcp_server_spec.hpp"

namespace zentova::infra {

enum class McpServerTransport { Stdio, StreamableHttp };

struct McpHttpAuth {
  enum class Kind { None, Bearer };
  Kind kind = Kind::None;
  std::string token_env_key;  // Bearer
};

struct McpServerConfig {
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<McpServerTransport> transport;
  std::optional<std::string> uri;
  std::map<std::string, std::string> headers;
  std::vector<std::string> env_keys;
  std::optional<McpHttpAuth> auth;
  bool disabled = false;
  std::vector<std::string> auto_approve;
  std::vector<std::string> allowed_tools;

  Result<mcp::McpServerSpec> to_runtime_spec(const std::string& name) const;
};

// The fields of one server entry, read from an object whose other members the caller reads
// (or skips). Every key may be absent; null is taken only for "transport", "uri" and "auth".
// Records without "autoApprove" (the start command's input) skip that key.
McpServerConfig read_mcp_server_fields(const core::JsonRecord& record,
                                       bool with_auto_approve = true);
// The field names, for records that add their own.
const std::vector<std::string_view>& mcp_server_field_names();
const char* mcp_transport_name(McpServerTransport transport);
// Writes the entry's fields into `out` in their declared order.
void write_mcp_server_fields(const McpServerConfig& config, core::OrderedJson& out);

struct McpConfigFile {
  std::map<std::string, McpServerConfig> mcp_servers;
  std::vector<std::string> suppressed_bundled_servers;

  static McpConfigFile default_config();
  static std::set<std::string> bundled_server_names();
  static McpServerConfig server_config_from_seed(const mcp::BundledMcpSeedConfig& seed);

  bool suppress_bundled_server(std::string_view name);
  void unsuppress_bundled_server(std::string_view name);
  bool normalize_suppressed_bundled_servers();
  bool remove_suppressed_bundled_server_entries();
};

Result<McpConfigFile, std::string> parse_mcp_config_text(std::string_view text);
// Pretty JSON, two spaces; "suppressedBundledServers" only when not empty.
std::string write_mcp_config_text(const McpConfigFile& file);

class McpConfigRepository {
 public:
  // ~/.zentova (HOME, or "." when unset).
  McpConfigRepository();
  explicit McpConfigRepository(std::filesystem::path config_dir);

  const std::filesystem::path& config_dir() const { return config_dir_; }
  std::filesystem::path config_path() const { return config_dir_ / "mcp_servers.json"; }

  // Seeds, normalises and prunes; writes the file back when any of that changed it (or it did
  // not exist).
  Result<McpConfigFile> load_mcp_config() const;
  // The caller's value stays as it is; what is written is normalised.
  Result<void> save_mcp_config(const McpConfigFile& file) const;
  // One read-modify-write under the file's store lock: load (as load_mcp_config), change, save.
  Result<void> modify(const std::function<Result<void>(McpConfigFile&)>& change) const;

  bool prune_deprecated_bundled_seed_entries(McpConfigFile& file) const;

 private:
  Result<McpConfigFile> load_locked() const;
  Result<void> save_locked(const McpConfigFile& file) const;

  std::filesystem::path config_dir_;
};

}  // namespace zentova::infra
