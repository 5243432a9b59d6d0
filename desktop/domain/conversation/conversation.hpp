#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

namespace zentova::domain {

// A saved chat as the conversation store keeps it. Opaque JSON documents (metadata, context
// usage, snapshots, tool inputs...) are kept exactly as given; the store never looks inside.

enum class ConversationLifecycle { Active, Archived };

std::string_view lifecycle_word(ConversationLifecycle lifecycle);

// "active" or "archived", exact and case-sensitive; anything else gives nothing.
std::optional<ConversationLifecycle> parse_lifecycle_word(std::string_view word);

// The lifecycle column as read from the database: NULL is active; any text other than the two
// words fails with "Invalid lifecycle for conversation {id}: {text}" (file-system kind).
Result<ConversationLifecycle> lifecycle_from_db_value(const std::optional<std::string>& value,
                                                      std::string_view conversation_id);

struct StoredToolCall {
  std::string id;
  std::string name;
  nlohmann::json input;  // a JSON null is a present value

  bool operator==(const StoredToolCall&) const = default;
};

struct StoredToolResult {
  std::string tool_call_id;
  std::string output;
  bool is_error = false;

  bool operator==(const StoredToolResult&) const = default;
};

struct StoredImage {
  std::string data;
  std::string media_type;

  bool operator==(const StoredImage&) const = default;
};

enum class StoredReactionActor { User, Assistant };

struct StoredReaction {
  StoredReactionActor actor = StoredReactionActor::User;
  std::string emoji;
  std::int64_t added_at = 0;

  bool operator==(const StoredReaction&) const = default;
};

struct StoredMessage {
  std::string role;
  std::string content;
  std::optional<nlohmann::json> metadata;
  std::optional<std::string> created_at;
  std::optional<nlohmann::json> mentioned_contacts;
  std::optional<nlohmann::json> content_segments;
  std::optional<StoredToolCall> tool_call;
  std::optional<StoredToolResult> tool_result;
  std::optional<std::string> thinking;
  std::optional<std::string> content_type;
  std::optional<std::vector<StoredImage>> images;
  std::optional<std::vector<StoredReaction>> reactions;
  std::optional<bool> pinned;

  bool operator==(const StoredMessage&) const = default;
};

// The window's save request carries its messages with exactly the stored fields, read by the
// same rules, so one record serves both.
using MessageInput = StoredMessage;

struct ConversationGist {
  std::string summary;
  std::vector<std::string> topics;
  std::vector<std::string> outcomes;
  std::vector<std::string> memories_created;
  std::string generated_at;

  bool operator==(const ConversationGist&) const = default;
};

struct Conversation {
  std::string id;
  std::string model_id;
  std::string created_at;
  std::string updated_at;
  std::string title;
  std::vector<StoredMessage> messages;
  std::optional<ConversationGist> gist;
  std::optional<std::string> provider_id;
  std::optional<nlohmann::json> context_usage;
  std::optional<std::uint64_t> last_context_compacted_at;
  std::optional<nlohmann::json> last_context_compaction;
  std::optional<nlohmann::json> metadata;
  std::optional<nlohmann::json> session_snapshot;
  ConversationLifecycle lifecycle = ConversationLifecycle::Active;
  std::optional<std::string> archived_at;

  bool operator==(const Conversation&) const = default;
};

// Moves a message of the window's save request into its stored form, field for field. It adds
// nothing and never fails.
inline StoredMessage to_storage(MessageInput input) { return input; }

// Repairs tool call / result pairing so that every tool call has exactly one result: results
// for unknown or already answered calls are dropped, and a synthetic error result is appended
// (after every stored message, in first-call order) for each call left unanswered. Applied to
// every conversation read from the store; never on save.
std::vector<StoredMessage> reconcile_stored_message_pairing(std::vector<StoredMessage> messages);

}  // namespace zentova::domain
