#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"

// The window's workspace description: projects, channels with their agents and conversations,
// Spaces and resource scopes, and what is active. Records are written with their keys in
// declared order; the readers refuse what the format refuses (missing fields in declared
// order, wrong types, unknown enumeration values; repeated keys when reading text).
namespace zentova::infra::workspace {

struct TargetSnapshot {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string path;  // local
  std::string target_id;
  std::string label;
  std::string host;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::string remote_path;
  std::optional<std::string> identity_file;
};

struct ConversationWorktreeSnapshot {
  std::string repository_root;
  std::string path;
  std::optional<std::string> branch;
  std::optional<std::string> base_ref;
  std::string status;
  std::optional<std::string> error;
};

enum class TitleSource { Generated, Message, Manual };
enum class SessionKind { ZentovaWindow, FloatingWindow, ScheduledRun };

struct ConversationSnapshot {
  std::string id;
  std::string title;
  TitleSource title_source = TitleSource::Generated;
  std::optional<std::string> session_id;
  std::string project_id;
  std::vector<std::string> tags;
  bool archived = false;
  std::optional<bool> pinned;
  SessionKind chat_kind = SessionKind::ZentovaWindow;
  std::string path;
  std::optional<ConversationWorktreeSnapshot> worktree;
  std::optional<TargetSnapshot> workspace_target;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};

enum class AgentSource { Builtin, Local, Remote };

struct AgentRefSnapshot {
  std::string id;
  AgentSource source = AgentSource::Builtin;
  std::string label;
  std::string color;
  std::optional<std::string> local_agent_id;
  std::optional<std::string> remote_agent_id;
};

enum class ChannelKind { Public, Private, Dm };

struct ChannelSnapshot {
  std::string id;
  ChannelKind kind = ChannelKind::Public;
  std::string name;
  std::optional<std::string> description;
  std::vector<AgentRefSnapshot> agent_refs;
  std::optional<std::string> active_agent_ref_id;
  std::vector<ConversationSnapshot> conversations;
};

struct ProjectSettingsSnapshot {
  bool worktree_new_chat_mode = false;  // "worktree"; else "project"
  std::string instructions;
  std::string git_review_instructions;
  std::string git_review_workflow_id;
  std::string setup_script;
  std::string cleanup_script;
};

struct ProjectSnapshot {
  std::string id;
  std::string name;
  std::string path;
  bool is_default = false;
  bool archived = false;
  std::optional<bool> pinned;
  std::optional<TargetSnapshot> workspace_target;
  std::optional<ProjectSettingsSnapshot> settings;
};

struct ScopeSelectionSnapshot {
  std::string mode = "selected";
  bool include_general = false;
  std::vector<std::string> space_ids;
};

struct SkillScopeSnapshot {
  std::string skill_ref;
  ScopeSelectionSnapshot scope;
};

struct McpServerScopeSnapshot {
  std::string server_name;
  ScopeSelectionSnapshot scope;
};

struct ResourceScopesSnapshot {
  std::vector<SkillScopeSnapshot> skill_scopes;
  std::vector<McpServerScopeSnapshot> mcp_server_scopes;
};

struct SpaceProjectLinkSnapshot {
  std::string project_id;
  std::optional<std::string> role;
};

enum class DocumentSourceKind { File, Folder, Url };

struct SpaceDocumentSourceSnapshot {
  std::string id;
  DocumentSourceKind kind = DocumentSourceKind::File;
  std::string label;
  std::string value;
  std::optional<std::string> role;
};

struct SpaceSnapshot {
  std::string id;
  std::string name;
  std::string description;
  std::string instructions;
  std::string color = "steel";
  std::string theme = "spark";
  bool translucent = true;
  std::uint8_t material_intensity = 68;
  std::uint8_t texture_intensity = 42;
  std::uint8_t color_point_x = 92;
  std::uint8_t color_point_y = 50;
  bool archived = false;
  std::vector<SpaceProjectLinkSnapshot> project_links;
  std::vector<SpaceDocumentSourceSnapshot> document_sources;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
};

struct StateSnapshot {
  std::string active_project_id;
  std::string active_channel_id;
  std::string active_conversation_id;
  std::optional<std::string> active_space_id;
  std::optional<std::string> chat_session_id;
  std::vector<ProjectSnapshot> projects;
  ResourceScopesSnapshot resource_scopes;
  std::vector<ChannelSnapshot> channels;
  std::vector<SpaceSnapshot> spaces;
};

struct WorkspaceSnapshot {
  std::uint32_t version = 1;
  std::string updated_at;
  StateSnapshot state;
};

nlohmann::ordered_json to_json(const TargetSnapshot& target);
nlohmann::ordered_json to_json(const StateSnapshot& state);
nlohmann::ordered_json to_json(const WorkspaceSnapshot& document);

// The file's text (two-space indentation) and the command replies' (compact).
std::string pretty_text(const WorkspaceSnapshot& document);
std::string compact_text(const WorkspaceSnapshot& document);

// Reading from text refuses repeated keys; reading a parsed value (the save command's
// argument) cannot see them. The error is the reader's text.
Result<WorkspaceSnapshot, std::string> read_workspace_text(std::string_view text);
Result<StateSnapshot, std::string> read_state_value(const nlohmann::json& value);

// <data root>/zentova-workspace/workspace.json.
std::filesystem::path workspace_file_path(const std::filesystem::path& data_root);

}  // namespace zentova::infra::workspace
