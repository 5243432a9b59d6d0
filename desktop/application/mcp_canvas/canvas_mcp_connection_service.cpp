#include "desktop/application/mcp_canvas/canvas_mcp_connection_service.hpp"

#include "core/http/web_url.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/mcp/bundled_servers.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::app {

namespace {

constexpr std::string_view kApiSuffix = "/api/v1";

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

Result<core::WebUrl, std::string> parse_website(std::string_view text) {
  auto url = core::parse_web_url(text);
  if (!url) return core::fail("Canvas institution website is invalid: " + url.error());
  return url;
}

Result<std::optional<std::string>, std::string> load_saved_institution_url(
    const infra::AppSettingsRepository& settings) {
  auto loaded = settings.load();
  if (!loaded) return core::fail(loaded.error().to_string());
  if (!*loaded) return std::optional<std::string>();
  const core::Json& value = **loaded;
  const auto section = value.find("canvasMcpConnection");
  if (section == value.end() || !section->is_object()) return std::optional<std::string>();
  const auto url = section->find("institutionUrl");
  if (url == section->end() || !url->is_string()) return std::optional<std::string>();
  std::string trimmed = core::trim(url->get<std::string>());
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(trimmed));
}

Result<CanvasMcpConnectionStatus, std::string> get_status_with(
    const infra::AppSettingsRepository& settings, infra::CredentialsVault& vault) {
  auto website = load_saved_institution_url(settings);
  if (!website) return core::fail(std::move(website.error()));
  CanvasMcpConnectionStatus status;
  status.institution_url = *website;
  if (*website) {
    auto api = build_canvas_api_url(**website);
    if (!api) return core::fail(std::move(api.error()));
    status.canvas_api_url = std::move(*api);
  }
  status.has_api_token = vault.load_canvas_api_token().has_value();
  status.is_complete = status.canvas_api_url.has_value() && status.has_api_token;
  return status;
}

}  // namespace

core::OrderedJson CanvasMcpConnectionStatus::to_json() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["institutionUrl"] = institution_url ? core::OrderedJson(*institution_url) : nullptr;
  out["canvasApiUrl"] = canvas_api_url ? core::OrderedJson(*canvas_api_url) : nullptr;
  out["hasApiToken"] = has_api_token;
  out["isComplete"] = is_complete;
  return out;
}

Result<SaveCanvasMcpConnectionInput, std::string> SaveCanvasMcpConnectionInput::from_json_value(
    const core::Json& value) {
  return core::read_json_value(value, [](const core::JsonCursor& cur) {
    auto record = cur.record("struct SaveCanvasMcpConnectionInput", {"apiToken"});
    return SaveCanvasMcpConnectionInput{record.required("apiToken").string()};
  });
}

Result<std::string, std::string> build_canvas_api_url(std::string_view website) {
  std::string text = core::trim(website);
  if (text.empty()) return core::fail(std::string("Canvas institution website is required."));
  if (text.find("://") == std::string::npos) text = "https://" + text;
  auto url = parse_website(text);
  if (!url) return core::fail(std::move(url.error()));
  if (url->scheme != "https" && url->scheme != "http") {
    return core::fail(std::string("Canvas institution website must use http or https."));
  }
  if (!url->host || url->host->empty()) {
    return core::fail(std::string("Canvas institution website must include a host."));
  }
  url->query.reset();
  url->fragment.reset();
  std::string path = strip_trailing_slashes(url->path);
  if (path.size() >= kApiSuffix.size() &&
      path.compare(path.size() - kApiSuffix.size(), kApiSuffix.size(), kApiSuffix) == 0) {
    path.resize(path.size() - kApiSuffix.size());
  }
  url->path = path.empty() ? "/" : path;
  const std::string base = strip_trailing_slashes(url->serialize());

  auto again = parse_website(base);
  if (!again) return core::fail(std::move(again.error()));
  std::string base_path = strip_trailing_slashes(again->path);
  if (base_path.empty()) {
    base_path = std::string(kApiSuffix);
  } else if (base_path.size() < kApiSuffix.size() ||
             base_path.compare(base_path.size() - kApiSuffix.size(), kApiSuffix.size(),
                               kApiSuffix) != 0) {
    base_path += kApiSuffix;
  }
  again->path = base_path;
  again->query.reset();
  again->fragment.reset();
  return strip_trailing_slashes(again->serialize());
}

Result<CanvasMcpConnectionStatus, std::string> CanvasMcpConnectionService::get_status() const {
  infra::AppSettingsRepository settings;
  infra::CredentialsVault vault;
  return get_status_with(settings, vault);
}

Result<CanvasMcpConnectionStatus, std::string> CanvasMcpConnectionService::save_connection(
    const SaveCanvasMcpConnectionInput& input) const {
  const std::string token = core::trim(input.api_token);
  if (token.empty()) {
    return core::fail(std::string("Canvas API token is required before enabling the Canvas MCP."));
  }
  infra::AppSettingsRepository settings;
  infra::CredentialsVault vault;
  auto saved = vault.save_canvas_api_token(token);
  if (!saved) return core::fail(saved.error().to_string());
  return get_status_with(settings, vault);
}

Result<CanvasMcpConnectionStatus, std::string> CanvasMcpConnectionService::clear_connection()
    const {
  infra::AppSettingsRepository settings;
  infra::CredentialsVault vault;
  auto cleared = vault.clear_canvas_api_token();
  if (!cleared) return core::fail(cleared.error().to_string());
  return get_status_with(settings, vault);
}

Result<std::map<std::string, std::string>, std::string>
CanvasMcpConnectionService::build_runtime_env() const {
  infra::AppSettingsRepository settings;
  auto website = load_saved_institution_url(settings);
  if (!website) return core::fail(std::move(website.error()));
  if (!*website) {
    return core::fail(std::string(
        "Canvas is missing an institution website. Open Settings -> MCP Servers -> canvas and add "
        "it."));
  }
  auto api = build_canvas_api_url(**website);
  if (!api) return core::fail(std::move(api.error()));
  infra::CredentialsVault vault;
  auto token = vault.load_canvas_api_token();
  if (!token) {
    return core::fail(std::string(
        "Canvas is missing an API token. Open Settings -> MCP Servers -> canvas and save one."));
  }
  return std::map<std::string, std::string>{{"CANVAS_API_URL", std::move(*api)},
                                            {"CANVAS_API_TOKEN", std::move(*token)}};
}

void install_canvas_mcp_runtime_env() {
  infra::mcp::set_canvas_runtime_env_provider(
      [] { return CanvasMcpConnectionService().build_runtime_env(); });
}

}  // namespace zentova::app
