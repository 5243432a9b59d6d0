#include "desktop/domain/conversation/conversation_summary.hpp"

#include <fmt/format.h>

#include "core/text/text.hpp"

namespace zentova::domain {

using nlohmann::json;
using nlohmann::ordered_json;

std::optional<ConversationLifecycleFilter> parse_lifecycle_filter(std::string_view word) {
  if (word == "active") return ConversationLifecycleFilter::Active;
  if (word == "archived") return ConversationLifecycleFilter::Archived;
  if (word == "all") return ConversationLifecycleFilter::All;
  return std::nullopt;
}

std::optional<ConversationLifecycle> filter_lifecycle(ConversationLifecycleFilter filter) {
  switch (filter) {
    case ConversationLifecycleFilter::Active:
      return ConversationLifecycle::Active;
    case ConversationLifecycleFilter::Archived:
      return ConversationLifecycle::Archived;
    case ConversationLifecycleFilter::All:
      break;
  }
  return std::nullopt;
}

ConversationSummary summarize_conversation(const Conversation& conversation) {
  return ConversationSummary{conversation.id,
                             conversation.model_id,
                             conversation.title,
                             conversation.updated_at,
                             conversation.messages.size(),
                             conversation.metadata,
                             conversation.session_snapshot.has_value(),
                             conversation.lifecycle,
                             conversation.archived_at};
}

namespace {
template <class T>
ordered_json value_or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}
}  // namespace

ordered_json to_json_value(const ConversationSummary& summary) {
  ordered_json out = ordered_json::object();
  out["id"] = summary.id;
  out["model_id"] = summary.model_id;
  out["title"] = summary.title;
  out["updated_at"] = summary.updated_at;
  out["message_count"] = summary.message_count;
  out["metadata"] = value_or_null(summary.metadata);
  out["has_session_snapshot"] = summary.has_session_snapshot;
  out["lifecycle"] = lifecycle_word(summary.lifecycle);
  out["archived_at"] = value_or_null(summary.archived_at);
  return out;
}

ordered_json to_json_value(const ForkConversationResult& result) {
  ordered_json out = ordered_json::object();
  out["id"] = result.id;
  out["title"] = result.title;
  return out;
}

std::string fork_title(const std::optional<std::string>& title, std::string_view source_title) {
  if (title) return *title;
  return fmt::format("Fork of {}", source_title);
}

ordered_json to_json_value(const ZentovaActiveSessionSummary& summary) {
  ordered_json out = ordered_json::object();
  out["sessionId"] = summary.session_id;
  out["title"] = summary.title;
  out["lifecycle"] = lifecycle_word(summary.lifecycle);
  if (summary.project_id) out["projectId"] = *summary.project_id;
  if (summary.channel_id) out["channelId"] = *summary.channel_id;
  if (summary.shell_conversation_id) out["shellConversationId"] = *summary.shell_conversation_id;
  out["isCoordination"] = summary.is_coordination;
  if (summary.coordination_status) out["coordinationStatus"] = *summary.coordination_status;
  out["active"] = summary.active;
  out["updatedAt"] = summary.updated_at;
  out["messageCount"] = summary.message_count;
  if (summary.workspace_target) out["workspaceTarget"] = *summary.workspace_target;
  return out;
}

bool is_zentova_window_conversation(const Conversation& conversation) {
  if (!conversation.metadata || !conversation.metadata->is_object()) return false;
  auto surface = conversation.metadata->find("surface");
  return surface != conversation.metadata->end() && surface->is_string() &&
         core::trim(surface->get_ref<const std::string&>()) == "zentova_window";
}

namespace {
// A metadata text that is not blank, trimmed.
std::optional<std::string> trimmed_text(const json& metadata, const char* key) {
  auto found = metadata.find(key);
  if (found == metadata.end() || !found->is_string()) return std::nullopt;
  auto text = core::trim(found->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}
}  // namespace

std::vector<ZentovaActiveSessionSummary> active_session_summaries(
    const std::vector<Conversation>& conversations,
    const std::optional<std::string>& chat_session_id,
    const std::optional<std::string>& active_conversation_id,
    const CoordinationStatusReader& coordination_status) {
  std::vector<ZentovaActiveSessionSummary> out;
  for (const auto& conversation : conversations) {
    if (!is_zentova_window_conversation(conversation)) continue;
    const json& metadata = *conversation.metadata;
    ZentovaActiveSessionSummary summary;
    summary.session_id = conversation.id;
    summary.title = conversation.title;
    summary.lifecycle = conversation.lifecycle;
    summary.project_id = trimmed_text(metadata, "projectId");
    summary.channel_id = trimmed_text(metadata, "channelId");
    summary.shell_conversation_id = trimmed_text(metadata, "conversationId");
    summary.is_coordination = metadata.contains("coordination");
    if (coordination_status) summary.coordination_status = coordination_status(conversation);
    if (auto target = metadata.find("workspaceTarget"); target != metadata.end()) {
      summary.workspace_target = *target;
    }
    if (chat_session_id && *chat_session_id == conversation.id) {
      summary.active = true;
    } else if (!active_conversation_id) {
      summary.active = !summary.shell_conversation_id.has_value();
    } else {
      summary.active = summary.shell_conversation_id == active_conversation_id;
    }
    summary.updated_at = conversation.updated_at;
    summary.message_count = conversation.messages.size();
    out.push_back(std::move(summary));
  }
  return out;
}

}  // namespace zentova::domain
