#include "desktop/infrastructure/repositories/zentova_workspace_repository.hpp"

#include <array>

#include "core/json/reader.hpp"

namespace zentova::infra::workspace {

namespace {

using core::JsonCursor;
using core::JsonRecord;
using nlohmann::ordered_json;

constexpr std::array<std::pair<std::string_view, TitleSource>, 3> kTitleSources = {{
    {"generated", TitleSource::Generated},
    {"message", TitleSource::Message},
    {"manual", TitleSource::Manual},
}};
constexpr std::array<std::pair<std::string_view, SessionKind>, 3> kSessionKinds = {{
    {"zentova_window", SessionKind::ZentovaWindow},
    {"floating_window", SessionKind::FloatingWindow},
    {"scheduled_run", SessionKind::ScheduledRun},
}};
constexpr std::array<std::pair<std::string_view, AgentSource>, 3> kAgentSources = {{
    {"builtin", AgentSource::Builtin},
    {"local", AgentSource::Local},
    {"remote", AgentSource::Remote},
}};
constexpr std::array<std::pair<std::string_view, ChannelKind>, 3> kChannelKinds = {{
    {"public", ChannelKind::Public},
    {"private", ChannelKind::Private},
    {"dm", ChannelKind::Dm},
}};
constexpr std::array<std::pair<std::string_view, DocumentSourceKind>, 3> kSourceKinds = {{
    {"file", DocumentSourceKind::File},
    {"folder", DocumentSourceKind::Folder},
    {"url", DocumentSourceKind::Url},
}};

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<std::string_view, E>, N>& table, E value) {
  return table[static_cast<std::size_t>(value)].first;
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// ---- reading helpers ----

std::optional<std::string> nullable_text(const JsonRecord& record, std::string_view key) {
  return record.optional(key, &JsonCursor::string);
}

// A string gives its text, any other value the empty text; absent gives `fallback`.
std::string lenient_text(const JsonRecord& record, std::string_view key, std::string fallback) {
  if (!record.has(key)) return fallback;
  const auto& value = record.required(key).value();
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Present keys must hold the type; null is a type fault. Absent gives nothing.
template <class F>
auto strict_optional(const JsonRecord& record, std::string_view key, F&& read) {
  using R = std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>;
  return record.has(key) ? std::optional<R>(std::invoke(read, record.required(key)))
                         : std::optional<R>();
}

std::vector<std::string> strings(const JsonCursor& cursor) {
  return cursor.sequence_of([](const JsonCursor& item) { return item.string(); });
}

TargetSnapshot read_target(const JsonCursor& cursor) {
  auto record = cursor.record(
      "enum ZentovaWorkspaceTargetSnapshot",
      {"kind", "path", "targetId", "label", "host", "user", "port", "remotePath", "identityFile"});
  TargetSnapshot target;
  const std::size_t kind = record.required("kind").variant({"local", "remote"});
  if (kind == 0) {
    target.kind = TargetSnapshot::Kind::Local;
    target.path = record.required("path").string();
  } else {
    target.kind = TargetSnapshot::Kind::Remote;
    target.target_id = record.required("targetId").string();
    target.label = record.required("label").string();
    target.host = record.required("host").string();
    target.user = nullable_text(record, "user");
    target.port = record.optional("port", &JsonCursor::u16);
    target.remote_path = record.required("remotePath").string();
    target.identity_file = nullable_text(record, "identityFile");
  }
  return target;
}

ConversationWorktreeSnapshot read_worktree(const JsonCursor& cursor) {
  auto record = cursor.record("struct ZentovaWorkspaceConversationWorktreeSnapshot",
                              {"repositoryRoot", "path", "branch", "baseRef", "status", "error"});
  ConversationWorktreeSnapshot worktree;
  worktree.repository_root = record.required("repositoryRoot").string();
  worktree.path = record.required("path").string();
  worktree.branch = nullable_text(record, "branch");
  worktree.base_ref = nullable_text(record, "baseRef");
  worktree.status = record.required("status").string();
  worktree.error = nullable_text(record, "error");
  return worktree;
}

ConversationSnapshot read_conversation(const JsonCursor& cursor) {
  auto record = cursor.record(
      "struct ZentovaWorkspaceConversationSnapshot",
      {"id", "title", "titleSource", "sessionId", "projectId", "tags", "archived", "pinned",
       "chatKind", "path", "worktree", "workspaceTarget", "createdAt", "updatedAt"});
  ConversationSnapshot c;
  c.id = record.required("id").string();
  c.title = record.required("title").string();
  c.title_source =
      record.required("titleSource").enumeration(kTitleSources, TitleSource::Generated);
  c.session_id = nullable_text(record, "sessionId");
  c.project_id = record.required("projectId").string();
  c.tags = strings(record.required("tags"));
  c.archived = record.required("archived").boolean();
  c.pinned = record.optional("pinned", &JsonCursor::boolean);
  c.chat_kind = record.required("chatKind").enumeration(kSessionKinds, SessionKind::ZentovaWindow);
  c.path = record.required("path").string();
  c.worktree = record.optional("worktree", read_worktree);
  c.workspace_target = record.optional("workspaceTarget", read_target);
  c.created_at = nullable_text(record, "createdAt");
  c.updated_at = nullable_text(record, "updatedAt");
  return c;
}

AgentRefSnapshot read_agent_ref(const JsonCursor& cursor) {
  auto record = cursor.record("struct ZentovaWorkspaceAgentRefSnapshot",
                              {"id", "source", "label", "color", "localAgentId", "remoteAgentId"});
  AgentRefSnapshot ref;
  ref.id = record.required("id").string();
  ref.source = record.required("source").enumeration(kAgentSources, AgentSource::Builtin);
  ref.label = record.required("label").string();
  ref.color = record.required("color").string();
  ref.local_agent_id = nullable_text(record, "localAgentId");
  ref.remote_agent_id = nullable_text(record, "remoteAgentId");
  return ref;
}

ChannelSnapshot read_channel(const JsonCursor& cursor) {
  auto record = cursor.record(
      "struct ZentovaWorkspaceChannelSnapshot",
      {"id", "kind", "name", "description", "agentRefs", "activeAgentRefId", "conversations"});
  ChannelSnapshot channel;
  channel.id = record.required("id").string();
  channel.kind = record.required("kind").enumeration(kChannelKinds, ChannelKind::Public);
  channel.name = record.required("name").string();
  channel.description = nullable_text(record, "description");
  channel.agent_refs = record.required("agentRefs").sequence_of(read_agent_ref);
  channel.active_agent_ref_id = nullable_text(record, "activeAgentRefId");
  channel.conversations = record.required("conversations").sequence_of(read_conversation);
  return channel;
}

// Never fails on content: null is no settings, an object is read leniently, anything else
// gives the default settings.
std::optional<ProjectSettingsSnapshot> read_project_settings(const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  ProjectSettingsSnapshot settings;
  if (!value.is_object()) return settings;
  auto text = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto mode = value.find("defaultNewChatMode");
  settings.worktree_new_chat_mode =
      mode != value.end() && mode->is_string() && mode->get<std::string>() == "worktree";
  settings.instructions = text("instructions");
  settings.git_review_instructions = text("gitReviewInstructions");
  settings.git_review_workflow_id = text("gitReviewWorkflowId");
  settings.setup_script = text("setupScript");
  settings.cleanup_script = text("cleanupScript");
  return settings;
}

ProjectSnapshot read_project(const JsonCursor& cursor) {
  auto record = cursor.record(
      "struct ZentovaWorkspaceProjectSnapshot",
      {"id", "name", "path", "isDefault", "archived", "pinned", "workspaceTarget", "settings"});
  ProjectSnapshot project;
  project.id = record.required("id").string();
  project.name = record.required("name").string();
  project.path = record.required("path").string();
  project.is_default = record.required("isDefault").boolean();
  project.archived = record.required("archived").boolean();
  project.pinned = record.optional("pinned", &JsonCursor::boolean);
  project.workspace_target = record.optional("workspaceTarget", read_target);
  if (record.has("settings")) {
    project.settings = read_project_settings(record.required("settings").value());
  }
  return project;
}

ScopeSelectionSnapshot read_selection(const JsonCursor& cursor) {
  auto record = cursor.record("struct ZentovaWorkspaceResourceScopeSelectionSnapshot",
                              {"mode", "includeGeneral", "spaceIds"});
  ScopeSelectionSnapshot selection;
  selection.mode = lenient_text(record, "mode", "selected");
  selection.include_general =
      strict_optional(record, "includeGeneral", &JsonCursor::boolean).value_or(false);
  selection.space_ids =
      strict_optional(record, "spaceIds", strings).value_or(std::vector<std::string>{});
  return selection;
}

ResourceScopesSnapshot read_resource_scopes(const JsonCursor& cursor) {
  auto record = cursor.record("struct ZentovaWorkspaceResourceScopesSnapshot",
                              {"skillScopes", "mcpServerScopes"});
  ResourceScopesSnapshot scopes;
  auto skill = [](const JsonCursor& item) {
    auto r = item.record("struct ZentovaWorkspaceSkillScopeSnapshot", {"skillRef", "scope"});
    return SkillScopeSnapshot{
        r.required("skillRef").string(),
        strict_optional(r, "scope", read_selection).value_or(ScopeSelectionSnapshot{})};
  };
  auto server = [](const JsonCursor& item) {
    auto r = item.record("struct ZentovaWorkspaceMcpServerScopeSnapshot", {"serverName", "scope"});
    return McpServerScopeSnapshot{
        r.required("serverName").string(),
        strict_optional(r, "scope", read_selection).value_or(ScopeSelectionSnapshot{})};
  };
  if (record.has("skillScopes"))
    scopes.skill_scopes = record.required("skillScopes").sequence_of(skill);
  if (record.has("mcpServerScopes")) {
    scopes.mcp_server_scopes = record.required("mcpServerScopes").sequence_of(server);
  }
  return scopes;
}

SpaceSnapshot read_space(const JsonCursor& cursor) {
  auto record =
      cursor.record("struct ZentovaWorkspaceSpaceSnapshot",
                    {"id", "name", "description", "instructions", "color", "theme", "translucent",
                     "materialIntensity", "textureIntensity", "colorPoint", "archived",
                     "projectLinks", "documentSources", "createdAt", "updatedAt"});
  SpaceSnapshot space;
  space.id = record.required("id").string();
  space.name = record.required("name").string();
  space.description = lenient_text(record, "description", "");
  space.instructions = lenient_text(record, "instructions", "");
  space.color = lenient_text(record, "color", "steel");
  space.theme = lenient_text(record, "theme", "spark");
  space.translucent = strict_optional(record, "translucent", &JsonCursor::boolean).value_or(true);
  space.material_intensity =
      strict_optional(record, "materialIntensity", &JsonCursor::u8).value_or(68);
  space.texture_intensity =
      strict_optional(record, "textureIntensity", &JsonCursor::u8).value_or(42);
  if (record.has("colorPoint")) {
    auto point = record.required("colorPoint")
                     .record("struct ZentovaWorkspaceSpaceColorPointSnapshot", {"x", "y"});
    space.color_point_x = strict_optional(point, "x", &JsonCursor::u8).value_or(92);
    space.color_point_y = strict_optional(point, "y", &JsonCursor::u8).value_or(50);
  }
  space.archived = record.required("archived").boolean();
  if (record.has("projectLinks")) {
    space.project_links = record.required("projectLinks").sequence_of([](const JsonCursor& item) {
      auto r =
          item.record("struct ZentovaWorkspaceSpaceProjectLinkSnapshot", {"projectId", "role"});
      return SpaceProjectLinkSnapshot{r.required("projectId").string(), nullable_text(r, "role")};
    });
  }
  if (record.has("documentSources")) {
    space.document_sources =
        record.required("documentSources").sequence_of([](const JsonCursor& item) {
          auto r = item.record("struct ZentovaWorkspaceSpaceDocumentSourceSnapshot",
                               {"id", "kind", "label", "value", "role"});
          SpaceDocumentSourceSnapshot source;
          source.id = r.required("id").string();
          source.kind = r.required("kind").enumeration(kSourceKinds, DocumentSourceKind::File);
          source.label = r.required("label").string();
          source.value = r.required("value").string();
          source.role = nullable_text(r, "role");
          return source;
        });
  }
  space.created_at = nullable_text(record, "createdAt");
  space.updated_at = nullable_text(record, "updatedAt");
  return space;
}

StateSnapshot read_state(const JsonCursor& cursor) {
  auto record =
      cursor.record("struct ZentovaWorkspaceStateSnapshot",
                    {"activeProjectId", "activeChannelId", "activeConversationId", "activeSpaceId",
                     "chatSessionId", "projects", "resourceScopes", "channels", "spaces"});
  StateSnapshot state;
  state.active_project_id = record.required("activeProjectId").string();
  state.active_channel_id = record.required("activeChannelId").string();
  state.active_conversation_id = record.required("activeConversationId").string();
  state.active_space_id = nullable_text(record, "activeSpaceId");
  state.chat_session_id = nullable_text(record, "chatSessionId");
  state.projects = record.required("projects").sequence_of(read_project);
  state.resource_scopes = strict_optional(record, "resourceScopes", read_resource_scopes)
                              .value_or(ResourceScopesSnapshot{});
  state.channels = record.required("channels").sequence_of(read_channel);
  state.spaces = strict_optional(record, "spaces", [](const JsonCursor& c) {
                   return c.sequence_of(read_space);
                 }).value_or(std::vector<SpaceSnapshot>{});
  return state;
}

// ---- writers ----

ordered_json to_json(const ConversationWorktreeSnapshot& w) {
  ordered_json out;
  out["repositoryRoot"] = w.repository_root;
  out["path"] = w.path;
  out["branch"] = optional_text(w.branch);
  out["baseRef"] = optional_text(w.base_ref);
  out["status"] = w.status;
  if (w.error) out["error"] = *w.error;
  return out;
}

ordered_json to_json(const ConversationSnapshot& c) {
  ordered_json out;
  out["id"] = c.id;
  out["title"] = c.title;
  out["titleSource"] = name_of(kTitleSources, c.title_source);
  out["sessionId"] = optional_text(c.session_id);
  out["projectId"] = c.project_id;
  out["tags"] = c.tags;
  out["archived"] = c.archived;
  if (c.pinned) out["pinned"] = *c.pinned;
  out["chatKind"] = name_of(kSessionKinds, c.chat_kind);
  out["path"] = c.path;
  if (c.worktree) out["worktree"] = to_json(*c.worktree);
  if (c.workspace_target) out["workspaceTarget"] = to_json(*c.workspace_target);
  out["createdAt"] = optional_text(c.created_at);
  out["updatedAt"] = optional_text(c.updated_at);
  return out;
}

ordered_json to_json(const AgentRefSnapshot& r) {
  ordered_json out;
  out["id"] = r.id;
  out["source"] = name_of(kAgentSources, r.source);
  out["label"] = r.label;
  out["color"] = r.color;
  if (r.local_agent_id) out["localAgentId"] = *r.local_agent_id;
  if (r.remote_agent_id) out["remoteAgentId"] = *r.remote_agent_id;
  return out;
}

ordered_json to_json(const ChannelSnapshot& c) {
  ordered_json out;
  out["id"] = c.id;
  out["kind"] = name_of(kChannelKinds, c.kind);
  out["name"] = c.name;
  out["description"] = optional_text(c.description);
  out["agentRefs"] = ordered_json::array();
  for (const auto& ref : c.agent_refs) out["agentRefs"].push_back(to_json(ref));
  out["activeAgentRefId"] = optional_text(c.active_agent_ref_id);
  out["conversations"] = ordered_json::array();
  for (const auto& conversation : c.conversations)
    out["conversations"].push_back(to_json(conversation));
  return out;
}

ordered_json to_json(const ProjectSettingsSnapshot& s) {
  ordered_json out;
  out["defaultNewChatMode"] = s.worktree_new_chat_mode ? "worktree" : "project";
  out["instructions"] = s.instructions;
  out["gitReviewInstructions"] = s.git_review_instructions;
  out["gitReviewWorkflowId"] = s.git_review_workflow_id;
  out["setupScript"] = s.setup_script;
  out["cleanupScript"] = s.cleanup_script;
  return out;
}

ordered_json to_json(const ProjectSnapshot& p) {
  ordered_json out;
  out["id"] = p.id;
  out["name"] = p.name;
  out["path"] = p.path;
  out["isDefault"] = p.is_default;
  out["archived"] = p.archived;
  if (p.pinned) out["pinned"] = *p.pinned;
  if (p.workspace_target) out["workspaceTarget"] = to_json(*p.workspace_target);
  if (p.settings) out["settings"] = to_json(*p.settings);
  return out;
}

ordered_json to_json(const ScopeSelectionSnapshot& s) {
  ordered_json out;
  out["mode"] = s.mode;
  out["includeGeneral"] = s.include_general;
  out["spaceIds"] = s.space_ids;
  return out;
}

ordered_json to_json(const ResourceScopesSnapshot& r) {
  ordered_json out;
  out["skillScopes"] = ordered_json::array();
  for (const auto& s : r.skill_scopes) {
    ordered_json item;
    item["skillRef"] = s.skill_ref;
    item["scope"] = to_json(s.scope);
    out["skillScopes"].push_back(std::move(item));
  }
  out["mcpServerScopes"] = ordered_json::array();
  for (const auto& s : r.mcp_server_scopes) {
    ordered_json item;
    item["serverName"] = s.server_name;
    item["scope"] = to_json(s.scope);
    out["mcpServerScopes"].push_back(std::move(item));
  }
  return out;
}

ordered_json to_json(const SpaceSnapshot& s) {
  ordered_json out;
  out["id"] = s.id;
  out["name"] = s.name;
  out["description"] = s.description;
  out["instructions"] = s.instructions;
  out["color"] = s.color;
  out["theme"] = s.theme;
  out["translucent"] = s.translucent;
  out["materialIntensity"] = s.material_intensity;
  out["textureIntensity"] = s.texture_intensity;
  ordered_json point;
  point["x"] = s.color_point_x;
  point["y"] = s.color_point_y;
  out["colorPoint"] = std::move(point);
  out["archived"] = s.archived;
  out["projectLinks"] = ordered_json::array();
  for (const auto& link : s.project_links) {
    ordered_json item;
    item["projectId"] = link.project_id;
    if (link.role) item["role"] = *link.role;
    out["projectLinks"].push_back(std::move(item));
  }
  out["documentSources"] = ordered_json::array();
  for (const auto& source : s.document_sources) {
    ordered_json item;
    item["id"] = source.id;
    item["kind"] = name_of(kSourceKinds, source.kind);
    item["label"] = source.label;
    item["value"] = source.value;
    if (source.role) item["role"] = *source.role;
    out["documentSources"].push_back(std::move(item));
  }
  if (s.created_at) out["createdAt"] = *s.created_at;
  if (s.updated_at) out["updatedAt"] = *s.updated_at;
  return out;
}

}  // namespace

ordered_json to_json(const TargetSnapshot& t) {
  ordered_json out;
  if (t.kind == TargetSnapshot::Kind::Local) {
    out["kind"] = "local";
    out["path"] = t.path;
    return out;
  }
  out["kind"] = "remote";
  out["targetId"] = t.target_id;
  out["label"] = t.label;
  out["host"] = t.host;
  if (t.user) out["user"] = *t.user;
  if (t.port) out["port"] = *t.port;
  out["remotePath"] = t.remote_path;
  if (t.identity_file) out["identityFile"] = *t.identity_file;
  return out;
}

ordered_json to_json(const StateSnapshot& s) {
  ordered_json out;
  out["activeProjectId"] = s.active_project_id;
  out["activeChannelId"] = s.active_channel_id;
  out["activeConversationId"] = s.active_conversation_id;
  if (s.active_space_id) out["activeSpaceId"] = *s.active_space_id;
  out["chatSessionId"] = optional_text(s.chat_session_id);
  out["projects"] = ordered_json::array();
  for (const auto& p : s.projects) out["projects"].push_back(to_json(p));
  out["resourceScopes"] = to_json(s.resource_scopes);
  out["channels"] = ordered_json::array();
  for (const auto& c : s.channels) out["channels"].push_back(to_json(c));
  out["spaces"] = ordered_json::array();
  for (const auto& space : s.spaces) out["spaces"].push_back(to_json(space));
  return out;
}

ordered_json to_json(const WorkspaceSnapshot& d) {
  ordered_json out;
  out["version"] = d.version;
  out["updatedAt"] = d.updated_at;
  out["state"] = to_json(d.state);
  return out;
}

std::string pretty_text(const WorkspaceSnapshot& document) {
  return to_json(document).dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

std::string compact_text(const WorkspaceSnapshot& document) {
  return to_json(document).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

Result<WorkspaceSnapshot, std::string> read_workspace_text(std::string_view text) {
  return core::read_json_text(text, [](const JsonCursor& cursor) {
    auto record =
        cursor.record("struct ZentovaWorkspaceSnapshot", {"version", "updatedAt", "state"});
    WorkspaceSnapshot document;
    document.version = record.required("version").u32();
    document.updated_at = record.required("updatedAt").string();
    document.state = read_state(record.required("state"));
    return document;
  });
}

Result<StateSnapshot, std::string> read_state_value(const nlohmann::json& value) {
  return core::read_json_value(value, read_state);
}

std::filesystem::path workspace_file_path(const std::filesystem::path& data_root) {
  return data_root / "zentova-workspace" / "workspace.json";
}

}  // namespace zentova::infra::workspace
