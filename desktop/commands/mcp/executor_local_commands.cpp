#include "desktop/commands/mcp/executor_local_commands.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/http/web_url.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/mcp/executor_local.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::commands {

namespace {

using infra::mcp::EXECUTOR_LOCAL_BEARER_TOKEN_KEY;

constexpr int kProbeTimeoutMs = 800;

bool is_regular_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool connects_within(const addrinfo& address) {
  const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          address.ai_protocol);
  if (fd < 0) return false;
  bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd watch{fd, POLLOUT, 0};
    if (::poll(&watch, 1, kProbeTimeoutMs) == 1) {
      int error = 0;
      socklen_t length = sizeof error;
      connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
  }
  ::close(fd);
  return connected;
}

// Steps shared by the status, the preparation and the UI link: the endpoint and the lookups.
struct Discovery {
  infra::mcp::ExecutorLocalEndpoint endpoint;
  ExecutorLocalStatus status;
  std::optional<bool> reachable;
  std::optional<std::string> probe_error;
};

Result<Discovery, std::string> discover(std::string_view base_url, const char* refusal) {
  auto normalized = infra::mcp::normalize_executor_base_url(base_url);
  if (!normalized) return core::fail(std::move(normalized.error()));
  if (!infra::mcp::is_local_executor_url(normalized->base_url)) {
    return core::fail(std::string(refusal));
  }
  auto endpoint = infra::mcp::discovered_executor_local_endpoint_with_control(
      normalized->base_url, infra::mcp::read_executor_local_control());
  if (!endpoint) return core::fail(std::move(endpoint.error()));
  Discovery out;
  out.status.base_url = endpoint->base_url;
  out.status.mcp_uri = endpoint->mcp_uri;
  out.status.cli_path = command_path("executor");
  out.status.cli_installed = out.status.cli_path.has_value();
  out.status.npm_installed = command_path("npm").has_value();
  out.status.auth_required = endpoint->control && endpoint->control->bearer_token;
  auto probe = probe_executor_service(endpoint->base_url);
  if (probe) {
    out.reachable = *probe;
  } else {
    out.probe_error = probe.error();
  }
  out.status.service_reachable = out.reachable.value_or(false);
  out.status.error = out.probe_error;
  out.endpoint = std::move(*endpoint);
  return out;
}

Result<ExecutorLocalStatus, std::string> prepare(std::string_view base_url, const char* refusal) {
  auto found = discover(base_url, refusal);
  if (!found) return core::fail(std::move(found.error()));
  const auto& control = found->endpoint.control;
  if (found->reachable.value_or(false) && control && control->bearer_token) {
    infra::CredentialsVault vault;
    auto saved = vault.save_extension_secret_with_title(
        EXECUTOR_LOCAL_BEARER_TOKEN_KEY, *control->bearer_token,
        infra::mcp::EXECUTOR_LOCAL_BEARER_TOKEN_TITLE);
    if (!saved) return core::fail(saved.error().to_string());
    found->status.bearer_token_env_key = EXECUTOR_LOCAL_BEARER_TOKEN_KEY;
  }
  return found->status;
}

}  // namespace

core::OrderedJson ExecutorLocalStatus::to_json() const {
  auto text_or_null = [](const std::optional<std::string>& value) {
    return value ? core::OrderedJson(*value) : core::OrderedJson(nullptr);
  };
  core::OrderedJson out = core::OrderedJson::object();
  out["baseUrl"] = base_url;
  out["mcpUri"] = mcp_uri;
  out["cliInstalled"] = cli_installed;
  out["cliPath"] = text_or_null(cli_path);
  out["npmInstalled"] = npm_installed;
  out["serviceReachable"] = service_reachable;
  out["authRequired"] = auth_required;
  out["bearerTokenEnvKey"] = text_or_null(bearer_token_env_key);
  out["error"] = text_or_null(error);
  return out;
}

core::OrderedJson ExecutorLocalUiOpenResult::to_json() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["status"] = status.to_json();
  out["href"] = href;
  return out;
}

std::optional<std::string> command_path(std::string_view name) {
  const std::string text(name);
  if (text.find('/') != std::string::npos) {
    if (is_regular_file(text)) return text;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view folders(path);
  for (;;) {
    const auto colon = folders.find(':');
    const std::string folder(folders.substr(0, colon));
    const std::string candidate = (std::filesystem::path(folder) / text).string();
    if (is_regular_file(candidate)) return core::to_valid_utf8(candidate);
    if (colon == std::string_view::npos) break;
    folders.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Result<bool, std::string> probe_executor_service(std::string_view url) {
  auto parsed = core::parse_web_url(url);
  if (!parsed) return core::fail(std::string("Executor URL must be a valid HTTP or HTTPS URL."));
  if (!parsed->host || parsed->host->empty()) {
    return core::fail(std::string("Executor URL must include a host."));
  }
  const auto port = parsed->port_or_known_default();
  if (!port) {
    return core::fail(std::string("Executor URL must include a port for local status probing."));
  }
  std::string host = *parsed->host;
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* addresses = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(*port).c_str(), &hints, &addresses);
  if (rc != 0) {
    return core::fail("Failed to resolve Executor host '" + *parsed->host +
                      "': " + ::gai_strerror(rc));
  }
  bool reachable = false;
  for (const addrinfo* address = addresses; address != nullptr && !reachable;
       address = address->ai_next) {
    reachable = connects_within(*address);
  }
  ::freeaddrinfo(addresses);
  return reachable;
}

Result<ExecutorLocalStatus, std::string> executor_local_status_for(std::string_view base_url) {
  auto found = discover(base_url, "Local Executor status only supports localhost URLs.");
  if (!found) return core::fail(std::move(found.error()));
  if (found->status.auth_required) {
    found->status.bearer_token_env_key = EXECUTOR_LOCAL_BEARER_TOKEN_KEY;
  }
  return found->status;
}

Result<ExecutorLocalStatus, std::string> prepare_executor_local_connection_blocking(
    std::string_view base_url) {
  return prepare(base_url, "Local Executor connection preparation only supports localhost URLs.");
}

std::string_view executor_install_script() {
  return "set -e\n"
         "if ! command -v executor >/dev/null 2>&1; then\n"
         "  if ! command -v npm >/dev/null 2>&1; then\n"
         "    echo \"npm is required to install the Executor CLI. Install Node.js 20 or newer, "
         "then try again.\" >&2\n"
         "    exit 127\n"
         "  fi\n"
         "  npm install -g executor\n"
         "fi\n"
         "executor install\n";
}

Result<ExecutorLocalStatus, std::string> install_executor_local_service_blocking(
    std::string_view base_url) {
  auto normalized = infra::mcp::normalize_executor_base_url(base_url);
  if (!normalized) return core::fail(std::move(normalized.error()));
  if (!infra::mcp::is_local_executor_url(normalized->base_url)) {
    return core::fail(std::string("Local Executor install only supports localhost URLs."));
  }
  auto before = prepare_executor_local_connection_blocking(normalized->base_url);
  if (!before) return before;
  if (before->service_reachable) return before;

  core::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-lc", std::string(executor_install_script())};
  spec.stdin_mode = core::Stdio::Null;
  auto ran = core::run_process(spec);
  std::optional<std::string> failure;
  if (!ran) {
    failure = "Failed to run Executor command: " + ran.error();
  } else if (!ran->success()) {
    const std::string stderr_text = core::trim(core::to_valid_utf8(ran->stderr_text));
    failure =
        !stderr_text.empty()
            ? stderr_text
            : (ran->signal ? "Executor command ended by signal " + std::to_string(*ran->signal)
                           : "Executor command exited with code " + std::to_string(ran->exit_code));
  }
  auto after = prepare_executor_local_connection_blocking(normalized->base_url);
  if (!failure) return after;
  if (!after) return after;
  if (after->service_reachable) return after;
  return core::fail(std::move(*failure));
}

Result<ExecutorLocalUiOpenResult, std::string> open_executor_local_ui_blocking(
    std::string_view base_url) {
  auto found = discover(base_url, "Local Executor UI opening only supports localhost URLs.");
  if (!found) return core::fail(std::move(found.error()));
  if (found->probe_error) return core::fail(std::move(*found->probe_error));
  if (!*found->reachable) {
    return core::fail("Local Executor is not reachable at " + found->endpoint.base_url +
                      ". Start local Executor first.");
  }
  auto url = core::parse_web_url(found->endpoint.base_url);
  if (!url) return core::fail(std::string("Executor URL must be a valid HTTP or HTTPS URL."));
  ExecutorLocalUiOpenResult out;
  out.status = found->status;
  out.status.service_reachable = true;
  out.status.error.reset();
  const auto& control = found->endpoint.control;
  if (control && control->bearer_token) {
    out.status.bearer_token_env_key = EXECUTOR_LOCAL_BEARER_TOKEN_KEY;
    url->query = "_token=" + core::form_urlencode(core::trim(*control->bearer_token));
    out.href = url->serialize();
  } else {
    out.href = strip_trailing_slashes(url->serialize());
  }
  return out;
}

}  // namespace zentova::commands
