#include "desktop/application/zentova_workspace_service/zentova_workspace_service.hpp"

#include <array>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include "core/fs/atomic_write.hpp"
#include "core/fs/paths.hpp"
#include "core/fs/private_paths.hpp"
#include "core/text/text.hpp"

namespace zentova::app::workspace {

namespace {

using namespace infra::workspace;

DomainError invalid(std::string message) { return DomainError::invalid_input(std::move(message)); }

std::optional<DomainError> require_non_empty(const std::string& value, const std::string& label) {
  if (core::is_blank(value)) return invalid(label + " must be non-empty");
  return std::nullopt;
}

// Trimmed and fully lower-cased: the "ignoring case" form of names and ids.
std::string folded(const std::string& text) { return core::unicode_lower(core::trim(text)); }

bool is_hex_color(const std::string& color) {
  if (color.size() != 7 || color[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    const char c = color[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool valid_color(const std::string& color) {
  static constexpr std::array<std::string_view, 8> kNamed = {"rose",  "gold",  "mint",  "paper",
                                                             "lilac", "ember", "coral", "steel"};
  return std::find(kNamed.begin(), kNamed.end(), color) != kNamed.end() || is_hex_color(color);
}

bool has_control_character(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = core::decode_utf8_at(text, pos);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

#define ZW_CHECK(expr)                        \
  do {                                        \
    if (auto failed = (expr)) return *failed; \
  } while (false)

std::optional<DomainError> validate_target(const TargetSnapshot& target, const std::string& label) {
  if (target.kind == TargetSnapshot::Kind::Local) {
    return require_non_empty(target.path, label + " path");
  }
  ZW_CHECK(require_non_empty(target.target_id, label + " remote target id"));
  ZW_CHECK(require_non_empty(target.label, label + " remote target label"));
  ZW_CHECK(require_non_empty(target.host, label + " remote target host"));
  ZW_CHECK(require_non_empty(target.remote_path, label + " remote target path"));
  if (!target.remote_path.starts_with('/') || has_control_character(target.remote_path)) {
    return invalid(label + " remote target path is invalid");
  }
  return std::nullopt;
}

std::optional<DomainError> validate_selection(const ScopeSelectionSnapshot& selection,
                                              const std::string& label) {
  if (selection.mode != "all" && selection.mode != "selected") {
    return invalid(label + " mode '" + selection.mode + "' is invalid");
  }
  std::unordered_set<std::string> seen;
  for (const auto& id : selection.space_ids) {
    ZW_CHECK(require_non_empty(id, label + " Space id"));
    if (!seen.insert(folded(id)).second)
      return invalid(label + " Space '" + id + "' is duplicated");
  }
  return std::nullopt;
}

std::optional<DomainError> validate_spaces(const StateSnapshot& state,
                                           const std::unordered_set<std::string>& project_ids) {
  const std::string p = "Zentova workspace Space '";
  std::unordered_set<std::string> space_ids;
  for (const auto& space : state.spaces) {
    ZW_CHECK(require_non_empty(space.id, "Zentova workspace Space id"));
    ZW_CHECK(require_non_empty(space.name, "Zentova workspace Space name"));
    if (!valid_color(space.color)) {
      return invalid(p + space.id + "' has invalid color '" + space.color + "'");
    }
    if (space.theme != "day" && space.theme != "spark" && space.theme != "night") {
      return invalid(p + space.id + "' has invalid theme '" + space.theme + "'");
    }
    if (space.material_intensity > 100) {
      return invalid(p + space.id + "' material intensity must be 0-100");
    }
    if (space.texture_intensity > 100) {
      return invalid(p + space.id + "' texture intensity must be 0-100");
    }
    if (space.color_point_x > 100 || space.color_point_y > 100) {
      return invalid(p + space.id + "' color point must be 0-100");
    }
    if (!space_ids.insert(space.id).second) return invalid(p + space.id + "' is duplicated");
    if (state.active_space_id == space.id && space.archived) {
      return invalid("Zentova workspace active Space '" + space.id + "' is archived");
    }
    std::unordered_set<std::string> links;
    for (const auto& link : space.project_links) {
      ZW_CHECK(
          require_non_empty(link.project_id, "Zentova workspace Space project link project id"));
      if (!project_ids.contains(link.project_id)) {
        return invalid(p + space.id + "' references unknown project '" + link.project_id + "'");
      }
      if (!links.insert(link.project_id).second) {
        return invalid(p + space.id + "' project link '" + link.project_id + "' is duplicated");
      }
    }
    std::unordered_set<std::string> sources;
    for (const auto& source : space.document_sources) {
      ZW_CHECK(require_non_empty(source.id, "Zentova workspace Space document source id"));
      ZW_CHECK(require_non_empty(source.label, "Zentova workspace Space document source label"));
      ZW_CHECK(require_non_empty(source.value, "Zentova workspace Space document source value"));
      if (!sources.insert(source.id).second) {
        return invalid(p + space.id + "' document source '" + source.id + "' is duplicated");
      }
    }
  }
  if (state.active_space_id) {
    ZW_CHECK(require_non_empty(*state.active_space_id, "Zentova workspace active Space id"));
    if (!space_ids.contains(*state.active_space_id)) {
      return invalid("Zentova workspace active Space '" + *state.active_space_id +
                     "' is not in non-archived Spaces");
    }
  }
  return std::nullopt;
}

std::optional<DomainError> validate_resource_scopes(const StateSnapshot& state) {
  std::unordered_set<std::string> skills;
  for (const auto& scope : state.resource_scopes.skill_scopes) {
    ZW_CHECK(require_non_empty(scope.skill_ref, "Zentova workspace skill scope ref"));
    if (!skills.insert(folded(scope.skill_ref)).second) {
      return invalid("Zentova workspace skill scope '" + scope.skill_ref + "' is duplicated");
    }
    ZW_CHECK(validate_selection(scope.scope, "Zentova workspace skill scope"));
  }
  std::unordered_set<std::string> servers;
  for (const auto& scope : state.resource_scopes.mcp_server_scopes) {
    ZW_CHECK(require_non_empty(scope.server_name, "Zentova workspace MCP server scope name"));
    if (!servers.insert(folded(scope.server_name)).second) {
      return invalid("Zentova workspace MCP server scope '" + scope.server_name +
                     "' is duplicated");
    }
    ZW_CHECK(validate_selection(scope.scope, "Zentova workspace MCP server scope"));
  }
  return std::nullopt;
}

std::optional<DomainError> validate(const StateSnapshot& state) {
  ZW_CHECK(require_non_empty(state.active_project_id, "Zentova workspace active project id"));
  ZW_CHECK(require_non_empty(state.active_channel_id, "Zentova workspace active channel id"));
  ZW_CHECK(
      require_non_empty(state.active_conversation_id, "Zentova workspace active conversation id"));
  if (state.projects.empty()) return invalid("Zentova workspace must include at least one project");
  if (state.channels.empty()) return invalid("Zentova workspace must include at least one channel");

  std::unordered_set<std::string> project_ids;
  for (const auto& project : state.projects) {
    ZW_CHECK(require_non_empty(project.id, "Zentova workspace project id"));
    ZW_CHECK(require_non_empty(project.name, "Zentova workspace project name"));
    ZW_CHECK(require_non_empty(project.path, "Zentova workspace project path"));
    if (project.workspace_target) {
      ZW_CHECK(
          validate_target(*project.workspace_target, "Zentova workspace project workspace target"));
    }
    if (!project_ids.insert(project.id).second) {
      return invalid("Zentova workspace project '" + project.id + "' is duplicated");
    }
  }
  if (!project_ids.contains(state.active_project_id)) {
    return invalid("Zentova workspace active project '" + state.active_project_id +
                   "' is not in projects");
  }
  ZW_CHECK(validate_spaces(state, project_ids));
  ZW_CHECK(validate_resource_scopes(state));

  std::unordered_set<std::string> channel_ids;
  std::unordered_set<std::string> conversation_ids;
  bool active_found = false;
  for (const auto& channel : state.channels) {
    ZW_CHECK(require_non_empty(channel.id, "Zentova workspace channel id"));
    ZW_CHECK(require_non_empty(channel.name, "Zentova workspace channel name"));
    if (!channel_ids.insert(channel.id).second) {
      return invalid("Zentova workspace channel '" + channel.id + "' is duplicated");
    }
    if (channel.agent_refs.empty()) {
      return invalid("Zentova workspace channel '" + channel.id +
                     "' must include at least one agent ref");
    }
    for (const auto& ref : channel.agent_refs) {
      ZW_CHECK(require_non_empty(ref.id, "Zentova workspace agent ref id"));
      ZW_CHECK(require_non_empty(ref.label, "Zentova workspace agent ref label"));
      ZW_CHECK(require_non_empty(ref.color, "Zentova workspace agent ref color"));
    }
    if (channel.active_agent_ref_id) {
      const auto& active = *channel.active_agent_ref_id;
      const bool known = std::any_of(channel.agent_refs.begin(), channel.agent_refs.end(),
                                     [&](const auto& ref) { return ref.id == active; });
      if (!known) {
        return invalid("Zentova workspace channel '" + channel.id + "' active agent '" + active +
                       "' is not in agent refs");
      }
    }
    for (const auto& c : channel.conversations) {
      ZW_CHECK(require_non_empty(c.id, "Zentova workspace conversation id"));
      ZW_CHECK(require_non_empty(c.title, "Zentova workspace conversation title"));
      ZW_CHECK(require_non_empty(c.project_id, "Zentova workspace conversation project id"));
      ZW_CHECK(require_non_empty(c.path, "Zentova workspace conversation path"));
      if (!project_ids.contains(c.project_id)) {
        return invalid("Zentova workspace conversation '" + c.id +
                       "' references unknown project '" + c.project_id + "'");
      }
      if (!conversation_ids.insert(c.id).second) {
        return invalid("Zentova workspace conversation '" + c.id + "' is duplicated");
      }
      if (c.worktree) {
        ZW_CHECK(require_non_empty(c.worktree->repository_root,
                                   "Zentova workspace conversation worktree root"));
        ZW_CHECK(
            require_non_empty(c.worktree->path, "Zentova workspace conversation worktree path"));
        ZW_CHECK(require_non_empty(c.worktree->status,
                                   "Zentova workspace conversation worktree status"));
      }
      if (c.workspace_target) {
        ZW_CHECK(validate_target(*c.workspace_target,
                                 "Zentova workspace conversation workspace target"));
      }
      if (channel.id == state.active_channel_id && c.id == state.active_conversation_id) {
        active_found = true;
      }
    }
  }
  if (!channel_ids.contains(state.active_channel_id)) {
    return invalid("Zentova workspace active channel '" + state.active_channel_id +
                   "' is not in channels");
  }
  if (!conversation_ids.contains(state.active_conversation_id)) {
    return invalid("Zentova workspace active conversation '" + state.active_conversation_id +
                   "' is not in conversations");
  }
  if (!active_found) {
    return invalid("Zentova workspace active conversation '" + state.active_conversation_id +
                   "' is not in active channel '" + state.active_channel_id + "'");
  }
  return std::nullopt;
}

#undef ZW_CHECK

}  // namespace

Result<void> validate_workspace_state(const StateSnapshot& state) {
  if (auto failed = validate(state)) return tl::unexpected(std::move(*failed));
  return {};
}

Result<std::optional<WorkspaceSnapshot>> ZentovaWorkspaceService::load_workspace() const {
  const auto path = file_path();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) || ec) return std::optional<WorkspaceSnapshot>();
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  if (!in || !(buffer << in.rdbuf()) || !core::is_valid_utf8(buffer.view())) {
    const std::string cause = !in ? std::generic_category().message(errno)
                                  : std::string("the file is not valid UTF-8 text");
    return tl::unexpected(
        DomainError::file_system("Failed to read Zentova workspace file: " + cause));
  }
  auto document = read_workspace_text(buffer.view());
  if (!document) {
    return tl::unexpected(
        DomainError::file_system("Failed to parse Zentova workspace JSON: " + document.error()));
  }
  if (auto checked = validate_workspace_state(document->state); !checked) {
    return tl::unexpected(std::move(checked.error()));
  }
  return std::optional<WorkspaceSnapshot>(std::move(*document));
}

Result<WorkspaceSnapshot> ZentovaWorkspaceService::save_workspace(StateSnapshot state) const {
  if (auto checked = validate_workspace_state(state); !checked) {
    return tl::unexpected(std::move(checked.error()));
  }
  WorkspaceSnapshot document{1, core::rfc3339_utc_now(core::kRfc3339AutoOffset), std::move(state)};
  const auto path = file_path();
  if (auto made = core::create_private_dirs(path.parent_path(), data_root_.parent_path()); !made) {
    return tl::unexpected(
        DomainError::file_system("Failed to create Zentova workspace directory: " + made.error()));
  }
  if (auto written = core::atomic_write(path, pretty_text(document), 0600); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  return document;
}

ZentovaWorkspaceService zentova_workspace_service() {
  return ZentovaWorkspaceService(core::zentova_data_dir() / "v1");
}

}  // namespace zentova::app::workspace
