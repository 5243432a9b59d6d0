#include "desktop/application/chat/chat_run_workspace.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/text/text.hpp"

namespace zentova::app::chat {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLocalMaxMessages = 6;
constexpr std::size_t kLocalBudgetChars = 2600;
constexpr std::size_t kLocalMessageCapChars = 700;
constexpr std::size_t kLocalStopChars = 80;
constexpr std::size_t kLocalCutChars = 46;
constexpr const char* kLocalTruncationSuffix =
    "\n[Earlier message truncated for local inference speed.]";

std::optional<std::string> home_folder() {
  for (const char* name : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::string(value);
  }
  return std::nullopt;
}

Result<ChatRuntimeWorkspace, std::string> resolve_remote(
    const std::optional<std::string>& working_dir, const ChatWorkspaceTargetInput& target) {
  domain::RemoteWorkspaceTarget remote;
  remote.id = core::trim(target.target_id);
  remote.label = core::trim(target.label);
  remote.host = core::trim(target.host);
  remote.remote_path = core::trim(target.remote_path);
  if (remote.id.empty())
    return tl::unexpected(std::string("Remote workspace target id must be non-empty"));
  if (remote.label.empty())
    return tl::unexpected(std::string("Remote workspace label must be non-empty"));
  if (remote.host.empty())
    return tl::unexpected(std::string("Remote workspace host must be non-empty"));
  if (remote.remote_path.empty())
    return tl::unexpected(std::string("Remote workspace path must be non-empty"));
  remote.user = target.user;
  remote.port = target.port;
  remote.identity_file = target.identity_file;
  const std::string requested = working_dir ? core::trim(*working_dir) : std::string();
  if (!requested.empty() && requested != remote.remote_path) {
    return tl::unexpected(
        "Remote workspace working directory must match the selected remote root: " + requested +
        " != " + remote.remote_path);
  }
  ChatRuntimeWorkspace out;
  out.working_dir = remote.remote_path;
  out.remote = std::move(remote);
  return out;
}

// The managed workspace name of "zentova/<name>" or "./zentova/<name>", if it is one.
std::optional<std::string> managed_workspace_name(const std::string& requested) {
  std::string slashed = requested;
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  for (std::string_view prefix : {"./zentova/", "zentova/"}) {
    if (slashed.rfind(prefix, 0) == 0) {
      std::string rest = slashed.substr(prefix.size());
      if (core::is_blank(rest)) return std::nullopt;
      return rest;
    }
  }
  return std::nullopt;
}

Result<fs::path, std::string> managed_workspace_folder(const std::string& home,
                                                       const std::string& name) {
  const fs::path relative(name);
  if (relative.has_root_path()) {
    return tl::unexpected(
        std::string("Managed workspace path must stay inside ~/.zentova/workspaces"));
  }
  for (const auto& part : relative) {
    if (part == "..") {
      return tl::unexpected(
          std::string("Managed workspace path must stay inside ~/.zentova/workspaces"));
    }
  }
  const fs::path folder = fs::path(home) / ".zentova" / "workspaces" / relative;
  std::error_code error;
  if (!fs::exists(folder, error)) {
    fs::create_directories(folder, error);
    if (error) {
      return tl::unexpected("Failed to create working directory " + folder.string() + ": " +
                            error.message());
    }
  }
  return folder;
}

}  // namespace

Result<ChatRuntimeWorkspace, std::string> resolve_chat_runtime_workspace(
    const std::optional<std::string>& working_dir,
    const std::optional<ChatWorkspaceTargetInput>& target) {
  if (target && target->kind == ChatWorkspaceTargetInput::Kind::Remote) {
    return resolve_remote(working_dir, *target);
  }
  std::string requested;
  if (working_dir) {
    requested = core::trim(*working_dir);
  } else if (target) {
    requested = core::trim(target->path);
  }
  if (requested.empty()) requested = "~";
  const auto home = home_folder();
  if (!home) return tl::unexpected(std::string("HOME/USERPROFILE is not set"));

  fs::path path;
  if (auto managed = managed_workspace_name(requested)) {
    auto folder = managed_workspace_folder(*home, *managed);
    if (!folder) return tl::unexpected(std::move(folder.error()));
    path = std::move(*folder);
  } else if (requested == "~") {
    path = *home;
  } else if (requested.rfind("~/", 0) == 0 || requested.rfind("~\\", 0) == 0) {
    path = fs::path(*home) / requested.substr(2);
  } else {
    path = requested;
  }
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    return tl::unexpected("Working directory does not exist: " + path.string());
  }
  if (!fs::is_directory(status)) {
    return tl::unexpected("Working directory is not a directory: " + path.string());
  }
  ChatRuntimeWorkspace out;
  out.working_dir = core::to_valid_utf8(path.string());
  return out;
}

bool is_local_inference_chat_route(std::string_view provider_id, const ChatSettings& settings) {
  const std::string id = core::ascii_lower(core::trim_view(provider_id));
  if (id.rfind("openai-compatible", 0) != 0) return false;
  if (!settings.openai_compatible_endpoint) return false;
  const auto& endpoint = *settings.openai_compatible_endpoint;
  return core::trim(endpoint.id) == "zentova-local-inference" ||
         core::trim(endpoint.name) == "Zentova Local" ||
         core::trim(endpoint.base_url) == "zentova-local://runtime";
}

std::optional<nlohmann::json> local_inference_chat_template_kwargs(std::string_view provider_id,
                                                                   const ChatSettings& settings) {
  if (!is_local_inference_chat_route(provider_id, settings)) return std::nullopt;
  return nlohmann::json{{"enable_thinking", settings.local_inference_thinking == "standard"}};
}

std::vector<ChatMessage> local_inference_bounded_history(std::string_view provider_id,
                                                         const ChatSettings& settings,
                                                         std::vector<ChatMessage> history) {
  if (!is_local_inference_chat_route(provider_id, settings)) return history;
  std::vector<ChatMessage> kept;
  std::size_t total = 0;
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (kept.size() >= kLocalMaxMessages) break;
    if (it->role != domain::ChatRole::User && it->role != domain::ChatRole::Assistant) {
      continue;
    }
    std::string text = core::trim(it->content);
    if (text.empty()) continue;
    const std::size_t budget = total >= kLocalBudgetChars ? 0 : kLocalBudgetChars - total;
    if (budget < kLocalStopChars && !kept.empty()) break;
    const std::size_t cap = std::clamp<std::size_t>(budget, 1, kLocalMessageCapChars);
    if (core::scalar_count(text) > cap) {
      const std::size_t keep = cap > kLocalCutChars ? cap - kLocalCutChars : 1;
      text = core::trim_end(core::truncate_scalars(text, keep)) + kLocalTruncationSuffix;
    }
    total += core::scalar_count(text);
    ChatMessage message;
    message.role = it->role;
    message.content = std::move(text);
    kept.push_back(std::move(message));
  }
  return {kept.rbegin(), kept.rend()};
}

}  // namespace zentova::app::chat
