#include "desktop/application/tool_approval/approval_settings.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "core/fs/read_file.hpp"
#include "core/text/text.hpp"
#include "desktop/domain/tools/silent_tools.hpp"
#include "desktop/infrastructure/repositories/mcp_config_repository.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/settings/effective_settings.hpp"

namespace zentova::app::tool_approval {

// Two skill and chart tools, then every built-in silent tool.
const std::array<std::string_view, 44> BUILTIN_AUTO_APPROVED_TOOLS = [] {
  std::array<std::string_view, 44> out{"read_skill", "render_chart"};
  std::copy(domain::tools::BUILTIN_SILENT_TOOLS.begin(), domain::tools::BUILTIN_SILENT_TOOLS.end(),
            out.begin() + 2);
  return out;
}();

namespace {

struct PersistedApprovalSettings {
  std::vector<std::string> approved_tools;
  std::optional<agent::CommandApprovalConfig> shell_approval;
  std::optional<ToolApprovalRunMode> mode;
};

// Any of the three keys in the wrong form makes the whole read fail.
std::optional<PersistedApprovalSettings> read_persisted(const nlohmann::json& settings) {
  if (!settings.is_object()) return std::nullopt;
  PersistedApprovalSettings out;
  if (auto it = settings.find("approvedTools"); it != settings.end() && !it->is_null()) {
    if (!it->is_array()) return std::nullopt;
    for (const auto& item : *it) {
      if (!item.is_string()) return std::nullopt;
      out.approved_tools.push_back(item.get<std::string>());
    }
  }
  if (auto it = settings.find("shellApproval"); it != settings.end() && !it->is_null()) {
    auto config = agent::command_approval_config_from_json(*it);
    if (!config) return std::nullopt;
    out.shell_approval = std::move(*config);
  }
  if (auto it = settings.find("toolApprovalMode"); it != settings.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    const auto& word = it->get_ref<const std::string&>();
    if (word == "prompt") {
      out.mode = ToolApprovalRunMode::Prompt;
    } else if (word == "yolo") {
      out.mode = ToolApprovalRunMode::Yolo;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

constexpr std::string_view kInternalServer = "zentova_tools";

}  // namespace

ShellCommandApprovalSettings resolve_approval_settings_from(
    const nlohmann::json* settings, std::vector<std::string> approved_tools,
    std::optional<agent::CommandApprovalConfig> shell_approval,
    std::optional<ToolApprovalRunMode> mode) {
  std::optional<PersistedApprovalSettings> persisted;
  if (settings != nullptr) persisted = read_persisted(*settings);
  ShellCommandApprovalSettings out;
  out.tool_approval_mode =
      mode.value_or(persisted && persisted->mode ? *persisted->mode : ToolApprovalRunMode::Prompt);
  if (shell_approval) {
    out.shell_approval = std::move(shell_approval);
  } else if (persisted) {
    out.shell_approval = persisted->shell_approval;
  }
  std::vector<std::string> source = !approved_tools.empty() ? std::move(approved_tools)
                                    : persisted             ? persisted->approved_tools
                                                            : std::vector<std::string>{};
  for (auto& name : source) {
    std::string trimmed = core::trim(name);
    if (!trimmed.empty()) out.approved_tools.push_back(std::move(trimmed));
  }
  const std::vector<std::string> listed = out.approved_tools;
  for (std::string_view builtin : BUILTIN_AUTO_APPROVED_TOOLS) {
    const bool present = std::any_of(listed.begin(), listed.end(), [&](const std::string& name) {
      return core::ascii_lower(name) == builtin;
    });
    if (!present) out.approved_tools.emplace_back(builtin);
  }
  return out;
}

ShellCommandApprovalSettings resolve_approval_settings(
    std::vector<std::string> approved_tools,
    std::optional<agent::CommandApprovalConfig> shell_approval,
    std::optional<ToolApprovalRunMode> mode) {
  auto settings = infra::load_effective_settings(infra::AppSettingsRepository());
  return resolve_approval_settings_from(settings ? &*settings : nullptr, std::move(approved_tools),
                                        std::move(shell_approval), mode);
}

std::string normalize_tool_segment(std::string_view text) {
  std::string out;
  bool pending_separator = false;
  for (char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) {
      pending_separator = true;
      continue;
    }
    if (pending_separator && !out.empty()) out += '_';
    pending_separator = false;
    out += letter ? static_cast<char>(c | 0x20) : c;
  }
  return out;
}

std::string canonical_zentova_tool_name(std::string_view raw) {
  const std::string name = core::trim(raw);
  std::string_view view = name;
  if (view.rfind("mcp__", 0) == 0) {
    const std::string_view rest = view.substr(5);
    const auto split = rest.find("__");
    if (split != std::string_view::npos &&
        normalize_tool_segment(rest.substr(0, split)) == kInternalServer) {
      return normalize_tool_segment(rest.substr(split + 2));
    }
  } else {
    std::string_view stripped = view;
    while (!stripped.empty() && stripped.front() == '@') stripped.remove_prefix(1);
    const auto slash = stripped.find('/');
    if (slash != std::string_view::npos &&
        normalize_tool_segment(stripped.substr(0, slash)) == kInternalServer) {
      return normalize_tool_segment(stripped.substr(slash + 1));
    }
  }
  std::string normalised = normalize_tool_segment(view);
  for (std::string_view prefix : {"mcp_zentova_tools_", "mcp_zentova_tool_"}) {
    if (normalised.rfind(prefix, 0) == 0) return normalised.substr(prefix.size());
  }
  return normalised;
}

std::optional<std::string> extract_call_zentova_target(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find("tool_name");
  if (it == value.end()) it = value.find("toolName");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  std::string trimmed = core::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

namespace {

bool is_builtin(std::string_view canonical) {
  return std::find(BUILTIN_AUTO_APPROVED_TOOLS.begin(), BUILTIN_AUTO_APPROVED_TOOLS.end(),
                   canonical) != BUILTIN_AUTO_APPROVED_TOOLS.end();
}

const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

bool should_auto_approve_tool_request(std::string_view tool_name, const nlohmann::json& input) {
  const std::string canonical = canonical_zentova_tool_name(tool_name);
  if (canonical == "search_mcp_tool" || canonical == "search_zentova_tool") return true;
  if (is_builtin(canonical)) return true;
  if (canonical == "call_zentova_tool") {
    const nlohmann::json* inner = member(input, "input");
    const nlohmann::json* candidates[] = {&input, inner, member(input, "arguments"),
                                          inner ? member(*inner, "arguments") : nullptr};
    for (const nlohmann::json* candidate : candidates) {
      if (candidate == nullptr) continue;
      if (auto target = extract_call_zentova_target(*candidate)) {
        return is_builtin(canonical_zentova_tool_name(*target));
      }
    }
    return false;
  }
  if (tool_name.rfind("mcp_", 0) == 0) return is_mcp_tool_auto_approved(tool_name);
  return false;
}

// ---- MCP auto-approval ----

namespace {

Result<nlohmann::json, std::string> read_mcp_config_file(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return tl::unexpected(text.error());
  auto parsed = infra::parse_mcp_config_text(*text);
  if (!parsed) return tl::unexpected(parsed.error());
  return nlohmann::json::parse(infra::write_mcp_config_text(*parsed), nullptr, false);
}

struct McpApprovalCache {
  std::mutex mutex;
  McpConfigLoader loader = read_mcp_config_file;
  std::optional<std::filesystem::path> path;
  std::optional<std::pair<std::int64_t, std::int64_t>> stamp;  // size, mtime in ns
  std::optional<nlohmann::json> config;
};

McpApprovalCache& approval_cache() {
  static McpApprovalCache cache;
  return cache;
}

std::optional<std::pair<std::int64_t, std::int64_t>> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>{
      static_cast<std::int64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

std::optional<nlohmann::json> current_mcp_config() {
  const auto path = infra::AppSettingsRepository().data_dir() / "mcp_servers.json";
  const auto stamp = file_stamp(path);
  auto& cache = approval_cache();
  std::lock_guard lock(cache.mutex);
  if (cache.config && cache.path == path && cache.stamp == stamp) return cache.config;
  if (cache.loader) {
    auto loaded = cache.loader(path);
    if (loaded) {
      cache.path = path;
      cache.stamp = stamp;
      cache.config = std::move(*loaded);
      return cache.config;
    }
  }
  if (cache.config && cache.path == path) return cache.config;
  return std::nullopt;
}

}  // namespace

McpConfigLoader mcp_config_file_loader() { return read_mcp_config_file; }

void set_mcp_config_loader(McpConfigLoader loader) {
  auto& cache = approval_cache();
  std::lock_guard lock(cache.mutex);
  cache.loader = std::move(loader);
  cache.path.reset();
  cache.stamp.reset();
  cache.config.reset();
}

bool is_mcp_tool_auto_approved(std::string_view tool_id) {
  const auto config = current_mcp_config();
  if (!config || !config->is_object()) return false;
  const nlohmann::json* servers = member(*config, "mcpServers");
  if (servers == nullptr || !servers->is_object()) return false;
  std::string_view rest;
  std::string_view separator;
  if (tool_id.rfind("mcp__", 0) == 0) {
    rest = tool_id.substr(5);
    separator = "__";
  } else if (tool_id.rfind("mcp_", 0) == 0) {
    rest = tool_id.substr(4);
    separator = "_";
  } else {
    return false;
  }
  std::string server;
  for (auto it = servers->begin(); it != servers->end(); ++it) {
    const std::string& name = it.key();
    if (name.size() <= server.size()) continue;
    if (rest.size() > name.size() + separator.size() && rest.rfind(name, 0) == 0 &&
        rest.substr(name.size(), separator.size()) == separator) {
      server = name;
    }
  }
  if (server.empty()) return false;
  const std::string tool(rest.substr(server.size() + separator.size()));
  if (tool.empty()) return false;
  const nlohmann::json* list = member((*servers)[server], "autoApprove");
  if (list == nullptr || !list->is_array()) return false;
  const std::string flat = "mcp_" + server + "_" + tool;
  for (const auto& entry : *list) {
    if (!entry.is_string()) continue;
    const auto& text = entry.get_ref<const std::string&>();
    if (text == tool || text == tool_id || text == flat) return true;
  }
  return false;
}

// ---- pipeline and run-bash ----

agent::ToolApprovalPipeline build_tool_approval_pipeline(
    std::vector<std::string> approved_tools,
    std::optional<agent::CommandApprovalConfig> shell_approval, ToolApprovalRunMode mode) {
  agent::ToolApprovalPipeline pipeline;
  pipeline.set_approved_tools(std::move(approved_tools));
  pipeline.approve_all = mode == ToolApprovalRunMode::Yolo;
  if (shell_approval) {
    pipeline.add_command_policy(
        agent::CommandApprovalPolicy({"run_command", "bash", "terminal", "bash_command", "shell",
                                      "shell_command", "execute_command"},
                                     {"command", "cmd"}, std::move(*shell_approval)));
  }
  return pipeline;
}

std::string simple_uuid_v4() {
  static std::mutex mutex;
  static std::mt19937_64 random{std::random_device{}()};
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  {
    std::lock_guard lock(mutex);
    high = random();
    low = random();
  }
  high = (high & ~0xF000ull) | 0x4000ull;
  low = (low & ~(0xC000ull << 48)) | (0x8000ull << 48);
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(high),
                static_cast<unsigned long long>(low));
  return text;
}

RunBashCommandApproval decide_run_bash_command_approval(
    const agent::ToolApprovalPipeline& pipeline, std::string_view command,
    const std::optional<std::string>& session_id) {
  const nlohmann::json input = {{"command", std::string(command)}};
  switch (pipeline.decide("run_command", input)) {
    case agent::ToolApprovalVerdict::Allow:
      return {RunBashCommandApproval::Kind::Allow, {}, {}};
    case agent::ToolApprovalVerdict::Deny:
      return {RunBashCommandApproval::Kind::Deny, {}, {}};
    case agent::ToolApprovalVerdict::Ask:
      break;
  }
  RunBashCommandApproval out;
  out.kind = RunBashCommandApproval::Kind::Prompt;
  out.tool_call_id = "run_bash_command_" + simple_uuid_v4();
  std::string session = session_id && !session_id->empty() ? *session_id : "direct-bash";
  session = core::trim(session);
  if (session.empty()) session = "unknown-session";
  out.request_id = "next-gen:" + session + ":" + out.tool_call_id;
  return out;
}

}  // namespace zentova::app::tool_approval
