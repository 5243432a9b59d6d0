#include "desktop/application/thread_coordination_service/coordination_model.hpp"

#include <algorithm>
#include <array>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <sstream>

#include "core/json/reader.hpp"
#include "core/log/trace_event.hpp"
#include "core/text/text.hpp"

namespace zentova::app::thread_coordination {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::array<std::pair<std::string_view, ThreadCoordinationStatus>, 5> kStatuses = {{
    {"idle", ThreadCoordinationStatus::Idle},
    {"running", ThreadCoordinationStatus::Running},
    {"completed", ThreadCoordinationStatus::Completed},
    {"failed", ThreadCoordinationStatus::Failed},
    {"cancelled", ThreadCoordinationStatus::Cancelled},
}};

constexpr std::array<std::pair<std::string_view, WorktreeStatus>, 3> kWorktreeStatuses = {{
    {"creating", WorktreeStatus::Creating},
    {"ready", WorktreeStatus::Ready},
    {"error", WorktreeStatus::Error},
}};

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

std::optional<std::string> text_field(const core::JsonRecord& record, std::string_view key) {
  return record.optional(key, &core::JsonCursor::string);
}

ThreadCoordinationWorktreeMetadata read_worktree(const core::JsonCursor& cursor) {
  auto record = cursor.record("struct ThreadCoordinationWorktreeMetadata",
                              {"repositoryRoot", "path", "branch", "baseRef", "status", "error"});
  ThreadCoordinationWorktreeMetadata worktree;
  worktree.repository_root = record.required("repositoryRoot").string();
  worktree.path = record.required("path").string();
  worktree.branch = text_field(record, "branch");
  worktree.base_ref = text_field(record, "baseRef");
  worktree.status = record.required("status").enumeration(kWorktreeStatuses, WorktreeStatus::Ready);
  worktree.error = text_field(record, "error");
  return worktree;
}

ThreadCoordinationWorkspaceTarget read_workspace_target(const core::JsonCursor& cursor) {
  auto record = cursor.record("enum ThreadCoordinationWorkspaceTarget", {"kind", "path"});
  if (!record.has("kind")) {
    cursor.fail("missing field `kind`");
    return {};
  }
  record.required("kind").variant({"local"});
  ThreadCoordinationWorkspaceTarget target;
  target.path = record.required("path").string();
  return target;
}

}  // namespace

std::string_view status_word(ThreadCoordinationStatus status) {
  return kStatuses[static_cast<std::size_t>(status)].first;
}

std::string_view status_display_name(ThreadCoordinationStatus status) {
  static constexpr std::array<std::string_view, 5> kNames = {"Idle", "Running", "Completed",
                                                             "Failed", "Cancelled"};
  return kNames[static_cast<std::size_t>(status)];
}

std::optional<CoordinationMetadata> CoordinationMetadata::decode(const json& value) {
  auto read = core::read_json_value(value, [](const core::JsonCursor& cursor) {
    auto record =
        cursor.record("struct CoordinationMetadata",
                      {"schemaVersion", "enabled", "status", "activeTurnId", "currentTask",
                       "lastResponse", "lastError", "turnCount", "workingDir", "systemPrompt"});
    CoordinationMetadata meta;
    meta.schema_version = record.has("schemaVersion") ? record.required("schemaVersion").u32() : 0;
    meta.enabled = record.has("enabled") ? record.required("enabled").boolean() : true;
    meta.status = record.required("status").enumeration(kStatuses, ThreadCoordinationStatus::Idle);
    meta.active_turn_id = text_field(record, "activeTurnId");
    meta.current_task = text_field(record, "currentTask");
    meta.last_response = text_field(record, "lastResponse");
    meta.last_error = text_field(record, "lastError");
    meta.turn_count = record.has("turnCount") ? record.required("turnCount").u32() : 0;
    meta.working_dir = text_field(record, "workingDir");
    meta.system_prompt = text_field(record, "systemPrompt");
    return meta;
  });
  if (!read) {
    core::trace_warn("thread_coordination",
                     "[CoordinationMetadata] failed to decode coordination metadata; defaulting "
                     "to Idle",
                     {{"error", read.error()}});
    return CoordinationMetadata{};
  }
  if (!read->enabled) return std::nullopt;
  if (read->schema_version == 0) read->status = ThreadCoordinationStatus::Idle;
  return *read;
}

ordered_json CoordinationMetadata::to_json() const {
  ordered_json out;
  out["schemaVersion"] = schema_version;
  out["enabled"] = enabled;
  out["status"] = status_word(status);
  if (active_turn_id) out["activeTurnId"] = *active_turn_id;
  if (current_task) out["currentTask"] = *current_task;
  if (last_response) out["lastResponse"] = *last_response;
  if (last_error) out["lastError"] = *last_error;
  out["turnCount"] = turn_count;
  if (working_dir) out["workingDir"] = *working_dir;
  if (system_prompt) out["systemPrompt"] = *system_prompt;
  return out;
}

ordered_json ThreadCoordinationWorktreeMetadata::to_json() const {
  ordered_json out;
  out["repositoryRoot"] = repository_root;
  out["path"] = path;
  out["branch"] = optional_text(branch);
  out["baseRef"] = optional_text(base_ref);
  out["status"] = kWorktreeStatuses[static_cast<std::size_t>(status)].first;
  out["error"] = optional_text(error);
  return out;
}

ordered_json ThreadCoordinationWorkspaceTarget::to_json() const {
  return ordered_json{{"kind", "local"}, {"path", path}};
}

Result<ThreadCoordinationCreateChatInput, std::string> read_create_chat_input(const json& value) {
  return core::read_json_value(value, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct ThreadCoordinationCreateChatInput",
                                {"title", "task", "providerId", "modelId", "workingDir",
                                 "systemPrompt", "parentChatId", "worktree", "workspaceTarget"});
    ThreadCoordinationCreateChatInput input;
    input.title = text_field(record, "title");
    input.task = text_field(record, "task");
    input.provider_id = text_field(record, "providerId");
    input.model_id = text_field(record, "modelId");
    input.working_dir = text_field(record, "workingDir");
    input.system_prompt = text_field(record, "systemPrompt");
    input.parent_chat_id = text_field(record, "parentChatId");
    input.worktree = record.optional("worktree", read_worktree);
    input.workspace_target = record.optional("workspaceTarget", read_workspace_target);
    return input;
  });
}

Result<ThreadCoordinationSendMessageInput, std::string> read_send_message_input(const json& value) {
  return core::read_json_value(value, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct ThreadCoordinationSendMessageInput",
                                {"chatId", "message", "waitForCompletion", "providerId", "modelId",
                                 "workingDir", "systemPrompt"});
    ThreadCoordinationSendMessageInput input;
    input.chat_id = record.required("chatId").string();
    input.message = record.required("message").string();
    input.wait_for_completion =
        record.has("waitForCompletion") && record.required("waitForCompletion").boolean();
    input.provider_id = text_field(record, "providerId");
    input.model_id = text_field(record, "modelId");
    input.working_dir = text_field(record, "workingDir");
    input.system_prompt = text_field(record, "systemPrompt");
    return input;
  });
}

Result<std::string, std::string> read_chat_id_input(const json& value) {
  return core::read_json_value(value, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct ThreadCoordinationChatIdInput", {"chatId"});
    return record.required("chatId").string();
  });
}

ordered_json ThreadCoordinationChatSummary::to_json() const {
  ordered_json out;
  out["chatId"] = chat_id;
  out["conversationId"] = chat_id;
  out["title"] = title;
  out["status"] = status_word(status);
  out["providerId"] = optional_text(provider_id);
  out["modelId"] = model_id;
  out["workingDir"] = optional_text(working_dir);
  out["currentTask"] = optional_text(current_task);
  out["activeTurnId"] = optional_text(active_turn_id);
  out["lastResponse"] = optional_text(last_response);
  out["lastError"] = optional_text(last_error);
  out["turnCount"] = turn_count;
  out["updatedAt"] = updated_at;
  out["messageCount"] = message_count;
  return out;
}

ordered_json ThreadCoordinationChat::to_json() const {
  ordered_json list = ordered_json::array();
  for (const auto& message : messages) {
    list.push_back(ordered_json{{"role", message.role}, {"content", message.content}});
  }
  return ordered_json{{"summary", summary.to_json()}, {"messages", std::move(list)}};
}

ordered_json ThreadCoordinationDeleteResult::to_json() const {
  return ordered_json{{"chatId", chat_id}, {"deleted", deleted}};
}

ordered_json summaries_to_json(const std::vector<ThreadCoordinationChatSummary>& list) {
  ordered_json out = ordered_json::array();
  for (const auto& summary : list) out.push_back(summary.to_json());
  return out;
}

std::optional<std::string> normalize_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string trimmed = core::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

namespace {

std::optional<CoordinationMetadata> coordination_of(const domain::Conversation& conversation) {
  if (!conversation.metadata || !conversation.metadata->is_object()) return std::nullopt;
  auto it = conversation.metadata->find("coordination");
  if (it == conversation.metadata->end()) return std::nullopt;
  return CoordinationMetadata::decode(*it);
}

}  // namespace

bool is_coordination_conversation(const domain::Conversation& conversation) {
  return coordination_of(conversation).has_value();
}

Result<ThreadCoordinationChatSummary, std::string> summary_from_conversation(
    const domain::Conversation& conversation) {
  auto meta = coordination_of(conversation);
  if (!meta) {
    return tl::unexpected("Conversation '" + conversation.id + "' is not a coordination chat.");
  }
  ThreadCoordinationChatSummary summary;
  summary.chat_id = conversation.id;
  summary.title = conversation.title;
  summary.status = meta->status;
  summary.provider_id = conversation.provider_id;
  summary.model_id = conversation.model_id;
  summary.working_dir = normalize_optional(meta->working_dir);
  summary.current_task = normalize_optional(meta->current_task);
  summary.active_turn_id = normalize_optional(meta->active_turn_id);
  summary.last_response = normalize_optional(meta->last_response);
  summary.last_error = normalize_optional(meta->last_error);
  summary.turn_count = meta->turn_count;
  summary.updated_at = conversation.updated_at;
  summary.message_count = conversation.messages.size();
  return summary;
}

std::vector<ThreadCoordinationTranscriptMessage> transcript_from_messages(
    const std::vector<domain::StoredMessage>& messages) {
  std::vector<ThreadCoordinationTranscriptMessage> out;
  out.reserve(messages.size());
  for (const auto& message : messages) out.push_back({message.role, message.content});
  return out;
}

domain::StoredMessage stored_text_message(std::string role, std::string content,
                                          std::optional<std::string> content_type) {
  domain::StoredMessage message;
  message.role = std::move(role);
  message.content = std::move(content);
  message.content_type = std::move(content_type);
  return message;
}

namespace {

void apply_tri_state(std::optional<std::string>& field, const TriState& change) {
  switch (change.kind) {
    case TriState::Kind::Keep:
      break;
    case TriState::Kind::Clear:
      field.reset();
      break;
    case TriState::Kind::Set:
      field = normalize_optional(change.value);
      break;
  }
}

void insert_missing_sidebar_keys(json& object) {
  if (!object.contains("surface")) object["surface"] = "zentova_window";
  if (!object.contains("projectId")) object["projectId"] = "project:default";
  if (!object.contains("projectPath")) object["projectPath"] = "./zentova/default_session";
  if (!object.contains("tags")) object["tags"] = json::array();
  if (!object.contains("pinned")) object["pinned"] = false;
}

}  // namespace

void set_coordination_fields(domain::Conversation& conversation,
                             const CoordinationMetadataUpdate& update) {
  json object = conversation.metadata && conversation.metadata->is_object()
                    ? std::move(*conversation.metadata)
                    : json::object();
  insert_missing_sidebar_keys(object);
  CoordinationMetadata record;
  if (auto it = object.find("coordination"); it != object.end()) {
    if (auto decoded = CoordinationMetadata::decode(*it)) record = *decoded;
  }
  if (update.status) record.status = *update.status;
  if (update.turn_count) record.turn_count = *update.turn_count;
  if (update.current_task) record.current_task = normalize_optional(update.current_task);
  if (update.working_dir) record.working_dir = normalize_optional(update.working_dir);
  if (update.system_prompt) record.system_prompt = normalize_optional(update.system_prompt);
  apply_tri_state(record.active_turn_id, update.active_turn_id);
  apply_tri_state(record.last_response, update.last_response);
  apply_tri_state(record.last_error, update.last_error);
  record.schema_version = 1;
  record.enabled = true;
  object["coordination"] = json(record.to_json());
  conversation.metadata = std::move(object);
}

json base_coordination_metadata(std::string_view conversation_id) {
  json out = json::object();
  out["surface"] = "zentova_window";
  out["projectId"] = "project:default";
  out["projectPath"] = "./zentova/default_session";
  out["conversationId"] = std::string(conversation_id);
  out["conversationTitleSource"] = "message";
  out["tags"] = json::array();
  out["pinned"] = false;
  out["coordination"] = json(CoordinationMetadata{}.to_json());
  return out;
}

void sort_summaries(std::vector<ThreadCoordinationChatSummary>& summaries) {
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
}

std::string derive_title(const std::optional<std::string>& title,
                         const std::optional<std::string>& task) {
  if (auto given = normalize_optional(title)) return *given;
  auto text = normalize_optional(task);
  if (!text) return "Coordinated chat";
  // Split on Unicode white space and join with single blanks.
  std::string joined;
  std::size_t pos = 0;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  while (pos < text->size()) {
    const std::size_t start = pos;
    const char32_t c = core::decode_utf8_at(*text, pos);
    if (core::is_unicode_white_space(c)) {
      flush();
    } else {
      word.append(*text, start, pos - start);
    }
  }
  flush();
  if (core::scalar_count(joined) <= 72) return joined;
  return core::truncate_scalars(joined, 69) + "...";
}

std::string new_prefixed_uuid(std::string_view prefix) {
  thread_local boost::uuids::random_generator generator;
  return std::string(prefix) + boost::uuids::to_string(generator());
}

}  // namespace zentova::app::thread_coordination
