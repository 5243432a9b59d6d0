#include "desktop/infrastructure/mcp/executor_local.hpp"

#include <cstdlib>
#include <filesystem>

#include "core/fs/read_file.hpp"
#include "core/http/web_url.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::infra::mcp {

namespace {

constexpr std::string_view kMcpSuffix = "/mcp";

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool is_local_executor_url(std::string_view url) {
  auto parsed = core::parse_web_url(url);
  if (!parsed || !parsed->host) return false;
  const std::string host = core::ascii_lower(*parsed->host);
  return host == "localhost" || host == "127.0.0.1" || host == "0.0.0.0" || host == "[::1]";
}

Result<ExecutorBaseUrl, std::string> normalize_executor_base_url(std::string_view text) {
  std::string trimmed = core::trim(text);
  if (trimmed.empty()) return core::fail(std::string("Executor service URL cannot be empty."));
  if (trimmed.find("://") == std::string::npos) trimmed = "http://" + trimmed;
  auto url = core::parse_web_url(trimmed);
  if (!url) return core::fail(std::string("Executor URL must be a valid HTTP or HTTPS URL."));
  if (url->scheme != "http" && url->scheme != "https") {
    return core::fail(std::string("Executor URL must start with http:// or https://."));
  }
  if (!url->username.empty() || !url->password.empty()) {
    return core::fail(std::string("Executor URL must not include a username or password."));
  }
  if (url->query || url->fragment) {
    return core::fail(std::string("Executor URL must not include query parameters or a fragment."));
  }
  std::string base_path = strip_trailing_slashes(url->path);
  if (base_path == kMcpSuffix) {
    base_path.clear();
  } else if (ends_with(base_path, kMcpSuffix)) {
    base_path = strip_trailing_slashes(base_path.substr(0, base_path.size() - kMcpSuffix.size()));
  }
  ExecutorBaseUrl out;
  url->path = base_path.empty() ? "/" : base_path;
  out.base_url = strip_trailing_slashes(url->serialize());
  url->path = base_path + std::string(kMcpSuffix);
  out.mcp_uri = strip_trailing_slashes(url->serialize());
  return out;
}

std::optional<ExecutorLocalControl> read_executor_local_control() {
  std::filesystem::path home;
  if (auto executor_home = env("EXECUTOR_HOME")) {
    home = *executor_home;
  } else if (auto user_home = env("HOME")) {
    home = std::filesystem::path(*user_home) / ".executor";
  } else if (auto profile = env("USERPROFILE")) {
    home = std::filesystem::path(*profile) / ".executor";
  } else {
    return std::nullopt;
  }
  auto text = core::read_utf8_file(home / "server-control" / "server.json");
  if (!text) return std::nullopt;
  auto control = core::read_json_text(*text, [](const core::JsonCursor& cur) {
    auto file = cur.record("struct ExecutorServerControlFile", {"connection"});
    return file.optional("connection", [](const core::JsonCursor& connection_cursor) {
      auto connection =
          connection_cursor.record("struct ExecutorServerControlConnection", {"origin", "auth"});
      ExecutorLocalControl out;
      out.origin = connection.required("origin").string();
      auto auth = connection.optional("auth", [](const core::JsonCursor& auth_cursor) {
        auto record = auth_cursor.record("struct ExecutorServerControlAuth", {"kind", "token"});
        const std::string kind = record.required("kind").string();
        auto token = record.optional("token", &core::JsonCursor::string);
        if (kind == "bearer" && token && !core::trim_view(*token).empty()) return token;
        return std::optional<std::string>();
      });
      if (auth) out.bearer_token = std::move(*auth);
      return out;
    });
  });
  if (!control) return std::nullopt;
  return std::move(*control);
}

Result<ExecutorLocalEndpoint, std::string> discovered_executor_local_endpoint_with_control(
    std::string_view configured_url, std::optional<ExecutorLocalControl> control) {
  std::string chosen(configured_url);
  std::optional<ExecutorLocalControl> carried;
  if (control && is_local_executor_url(configured_url)) {
    auto advertised = normalize_executor_base_url(control->origin);
    if (!advertised) return core::fail(std::move(advertised.error()));
    if (is_local_executor_url(advertised->base_url)) {
      chosen = advertised->base_url;
      carried = std::move(control);
    }
  }
  auto normalized = normalize_executor_base_url(chosen);
  if (!normalized) return core::fail(std::move(normalized.error()));
  return ExecutorLocalEndpoint{normalized->base_url, normalized->mcp_uri, std::move(carried)};
}

Result<bool, std::string> repair_executor_local_bearer_token_for_http_config(
    const McpHttpServerConfig& config) {
  if (config.name != EXECUTOR_LOCAL_SERVER_NAME || !config.token_env_key ||
      *config.token_env_key != EXECUTOR_LOCAL_BEARER_TOKEN_KEY) {
    return false;
  }
  auto base = normalize_executor_base_url(config.url);
  if (!base) return core::fail(std::move(base.error()));
  if (!is_local_executor_url(base->base_url)) return false;
  CredentialsVault vault;
  auto stored = vault.load_extension_secret(EXECUTOR_LOCAL_BEARER_TOKEN_KEY);
  if (!stored) return core::fail(stored.error().to_string());
  if (*stored && !core::trim_view(**stored).empty()) return false;
  auto endpoint = discovered_executor_local_endpoint_with_control(base->base_url,
                                                                  read_executor_local_control());
  if (!endpoint) return core::fail(std::move(endpoint.error()));
  if (!endpoint->control || !endpoint->control->bearer_token) return false;
  auto saved = vault.save_extension_secret_with_title(EXECUTOR_LOCAL_BEARER_TOKEN_KEY,
                                                      *endpoint->control->bearer_token,
                                                      EXECUTOR_LOCAL_BEARER_TOKEN_TITLE);
  if (!saved) return core::fail(saved.error().to_string());
  return true;
}

}  // namespace zentova::infra::mcp
