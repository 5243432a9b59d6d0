#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/domain/conversation/conversation.hpp"

namespace zentova::domain {

// The lifecycle filter of the conversation list: "active", "archived" or "all".
enum class ConversationLifecycleFilter { Active, Archived, All };

std::optional<ConversationLifecycleFilter> parse_lifecycle_filter(std::string_view word);

// The repository's lifecycle argument for a filter: nothing for All.
std::optional<ConversationLifecycle> filter_lifecycle(ConversationLifecycleFilter filter);

// One entry of the conversation list; written with snake_case keys, every key present.
struct ConversationSummary {
  std::string id;
  std::string model_id;
  std::string title;
  std::string updated_at;
  std::size_t message_count = 0;
  std::optional<nlohmann::json> metadata;
  bool has_session_snapshot = false;
  ConversationLifecycle lifecycle = ConversationLifecycle::Active;
  std::optional<std::string> archived_at;

  bool operator==(const ConversationSummary&) const = default;
};

ConversationSummary summarize_conversation(const Conversation& conversation);
nlohmann::ordered_json to_json_value(const ConversationSummary& summary);

struct ForkConversationResult {
  std::string id;
  std::string title;

  bool operator==(const ForkConversationResult&) const = default;
};

nlohmann::ordered_json to_json_value(const ForkConversationResult& result);

// The title of a fork: the given title as it stands (an empty one included), else
// "Fork of <source title>".
std::string fork_title(const std::optional<std::string>& title, std::string_view source_title);

// One chat of the main window as the in-app management tools list it.
struct ZentovaActiveSessionSummary {
  std::string session_id;
  std::string title;
  ConversationLifecycle lifecycle = ConversationLifecycle::Active;
  std::optional<std::string> project_id;
  std::optional<std::string> channel_id;
  std::optional<std::string> shell_conversation_id;
  bool is_coordination = false;
  std::optional<std::string> coordination_status;
  bool active = false;
  std::string updated_at;
  std::size_t message_count = 0;
  std::optional<nlohmann::json> workspace_target;

  bool operator==(const ZentovaActiveSessionSummary&) const = default;
};

nlohmann::ordered_json to_json_value(const ZentovaActiveSessionSummary& summary);

// Whether the conversation belongs to the main window: its metadata is an object whose
// `surface` is text equal to "zentova_window" after trimming.
bool is_zentova_window_conversation(const Conversation& conversation);

// The coordination status word of a conversation (thread coordination keeps it in the
// metadata); supplied by that subsystem.
using CoordinationStatusReader =
    std::function<std::optional<std::string>(const Conversation& conversation)>;

// The main-window chats among `conversations`, in their order. `chat_session_id` and
// `active_conversation_id` are the calling chat's identifiers and decide `active`.
std::vector<ZentovaActiveSessionSummary> active_session_summaries(
    const std::vector<Conversation>& conversations,
    const std::optional<std::string>& chat_session_id,
    const std::optional<std::string>& active_conversation_id,
    const CoordinationStatusReader& coordination_status = nullptr);

}  // namespace zentova::domain
