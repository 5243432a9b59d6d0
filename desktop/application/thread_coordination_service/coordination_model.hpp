#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/conversation/conversation.hpp"

// Coordination chats: ordinary conversations whose metadata carries a `coordination` record.
// These are the records and the pure rules every operation on such a chat shares.
namespace zentova::app::thread_coordination {

enum class ThreadCoordinationStatus { Idle, Running, Completed, Failed, Cancelled };

// "idle", "running", "completed", "failed", "cancelled".
std::string_view status_word(ThreadCoordinationStatus status);
// "Idle", "Running", ...
std::string_view status_display_name(ThreadCoordinationStatus status);

struct CoordinationMetadata {
  std::uint32_t schema_version = 1;
  bool enabled = true;
  ThreadCoordinationStatus status = ThreadCoordinationStatus::Idle;
  std::optional<std::string> active_turn_id;
  std::optional<std::string> current_task;
  std::optional<std::string> last_response;
  std::optional<std::string> last_error;
  std::uint32_t turn_count = 0;
  std::optional<std::string> working_dir;
  std::optional<std::string> system_prompt;

  // The stored value read by the record rules. An unreadable value is logged as a warning and
  // reads as the idle default; a record with `enabled` false gives none; schema version 0
  // forces idle.
  static std::optional<CoordinationMetadata> decode(const nlohmann::json& value);
  // Fields in record order; text fields only when present.
  nlohmann::ordered_json to_json() const;
};

enum class WorktreeStatus { Creating, Ready, Error };

struct ThreadCoordinationWorktreeMetadata {
  std::string repository_root;
  std::string path;
  std::optional<std::string> branch;
  std::optional<std::string> base_ref;
  WorktreeStatus status = WorktreeStatus::Ready;
  std::optional<std::string> error;

  nlohmann::ordered_json to_json() const;  // all six keys, absent ones as null
};

struct ThreadCoordinationWorkspaceTarget {
  std::string path;  // the only kind is "local"
  nlohmann::ordered_json to_json() const;
};

// Keep, clear or set, for the three fields an update may clear without setting.
struct TriState {
  enum class Kind { Keep, Clear, Set };
  Kind kind = Kind::Keep;
  std::string value;
  static TriState keep() { return {}; }
  static TriState clear() { return {Kind::Clear, {}}; }
  static TriState set(std::string text) { return {Kind::Set, std::move(text)}; }
};

struct CoordinationMetadataUpdate {
  std::optional<ThreadCoordinationStatus> status;
  TriState active_turn_id;
  std::optional<std::string> current_task;
  TriState last_response;
  TriState last_error;
  std::optional<std::uint32_t> turn_count;
  std::optional<std::string> working_dir;
  std::optional<std::string> system_prompt;
};

// ---- inputs (unknown keys ignored; a missing required key or a wrong type is an error) ----

struct ThreadCoordinationCreateChatInput {
  std::optional<std::string> title;
  std::optional<std::string> task;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> working_dir;
  std::optional<std::string> system_prompt;
  std::optional<std::string> parent_chat_id;
  std::optional<ThreadCoordinationWorktreeMetadata> worktree;
  std::optional<ThreadCoordinationWorkspaceTarget> workspace_target;
};

struct ThreadCoordinationSendMessageInput {
  std::string chat_id;
  std::string message;
  bool wait_for_completion = false;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> working_dir;
  std::optional<std::string> system_prompt;
};

Result<ThreadCoordinationCreateChatInput, std::string> read_create_chat_input(
    const nlohmann::json& value);
Result<ThreadCoordinationSendMessageInput, std::string> read_send_message_input(
    const nlohmann::json& value);
// `chatId` of a ThreadCoordinationChatIdInput.
Result<std::string, std::string> read_chat_id_input(const nlohmann::json& value);

// ---- outputs ----

struct ThreadCoordinationChatSummary {
  std::string chat_id;
  std::string title;
  ThreadCoordinationStatus status = ThreadCoordinationStatus::Idle;
  std::optional<std::string> provider_id;
  std::string model_id;
  std::optional<std::string> working_dir;
  std::optional<std::string> current_task;
  std::optional<std::string> active_turn_id;
  std::optional<std::string> last_response;
  std::optional<std::string> last_error;
  std::uint32_t turn_count = 0;
  std::string updated_at;
  std::size_t message_count = 0;

  nlohmann::ordered_json to_json() const;
};

struct ThreadCoordinationTranscriptMessage {
  std::string role;
  std::string content;
};

struct ThreadCoordinationChat {
  ThreadCoordinationChatSummary summary;
  std::vector<ThreadCoordinationTranscriptMessage> messages;

  nlohmann::ordered_json to_json() const;
};

struct ThreadCoordinationDeleteResult {
  std::string chat_id;
  bool deleted = true;
  nlohmann::ordered_json to_json() const;
};

nlohmann::ordered_json summaries_to_json(const std::vector<ThreadCoordinationChatSummary>& list);

// ---- shared rules ----

// Trimmed (Unicode white space); empty becomes none.
std::optional<std::string> normalize_optional(const std::optional<std::string>& text);

bool is_coordination_conversation(const domain::Conversation& conversation);

// "Conversation '{id}' is not a coordination chat." for any other conversation.
Result<ThreadCoordinationChatSummary, std::string> summary_from_conversation(
    const domain::Conversation& conversation);

std::vector<ThreadCoordinationTranscriptMessage> transcript_from_messages(
    const std::vector<domain::StoredMessage>& messages);

domain::StoredMessage stored_text_message(std::string role, std::string content,
                                          std::optional<std::string> content_type = std::nullopt);

// Rewrites the metadata in place (the sidebar keys inserted where missing, the record replaced
// whole). Never fails.
void set_coordination_fields(domain::Conversation& conversation,
                             const CoordinationMetadataUpdate& update);

nlohmann::json base_coordination_metadata(std::string_view conversation_id);

// By updatedAt descending, byte-wise, stable.
void sort_summaries(std::vector<ThreadCoordinationChatSummary>& summaries);

// "Coordinated chat", the title given, or the task's words joined by single blanks and cut to
// 72 scalar values ("..." included).
std::string derive_title(const std::optional<std::string>& title,
                         const std::optional<std::string>& task);

// "coordination:" or "turn:" and a lower-case version 4 UUID.
std::string new_prefixed_uuid(std::string_view prefix);

}  // namespace zentova::app::thread_coordination
