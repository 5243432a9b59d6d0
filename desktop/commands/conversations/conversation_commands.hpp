#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/domain/conversation/conversation.hpp"
#include "desktop/domain/conversation/conversation_summary.hpp"
#include "desktop/infrastructure/conversations/conversation_repository.hpp"

namespace zentova::commands {

// Registers list_conversations, load_conversation, save_conversation,
// set_conversation_lifecycle, update_conversation_metadata, delete_conversation,
// fork_conversation and get_last_session_id.
void register_conversation_commands(CommandTable& table);

}  // namespace zentova::commands

// The conversation operations behind the IPC commands; the command line's conversations
// family calls the same functions. Each works on the store in the application data folder
// ($HOME/.zentova, or ./.zentova without HOME).
namespace zentova::commands::conversation {

infra::ConversationRepository default_repository();

// The current UTC time as the conversation store writes it: RFC 3339 with a "+00:00" offset
// and 0, 3, 6 or 9 fraction digits.
std::string now_timestamp();

// Without a filter: the active conversations. Newest updatedAt first.
Result<std::vector<domain::ConversationSummary>> list_conversations(
    std::optional<domain::ConversationLifecycleFilter> filter = std::nullopt);

Result<domain::Conversation> load_conversation(const std::string& id);

struct SaveConversationInput {
  std::string id;
  std::string model_id;
  std::string title;
  std::vector<domain::MessageInput> messages;
  std::optional<std::string> created_at;
  std::optional<std::string> provider_id;
  std::optional<nlohmann::json> context_usage;
  std::optional<nlohmann::json> metadata;
  std::optional<nlohmann::json> session_snapshot;
  std::optional<std::uint64_t> last_context_compacted_at;
  std::optional<nlohmann::json> last_context_compaction;
};

// Upserts the conversation: createdAt defaults to now, updatedAt is now, no gist; a stored
// conversation keeps its lifecycle.
Result<void> save_conversation(SaveConversationInput input);

// Archiving stamps archivedAt with now; making active clears it. updatedAt is unchanged.
Result<void> set_conversation_lifecycle(const std::string& id,
                                        domain::ConversationLifecycle lifecycle);

// Replaces the metadata as a whole (nothing removes it); everything else is written back as
// loaded. The load and the save form one write transaction.
Result<void> update_conversation_metadata(const std::string& id,
                                          std::optional<nlohmann::json> metadata);

// Deletes the row, then ends the conversation's live agent session, if any.
Result<void> delete_conversation(const std::string& id);

// Copies the source under a new random UUID: messages, model, provider, metadata and session
// snapshot; created and updated now, active, without gist or context records.
Result<domain::ForkConversationResult> fork_conversation(const std::string& source_id,
                                                         const std::optional<std::string>& title);

// The most recently modified session folder under ~/.zentova/sessions.
std::optional<std::string> get_last_session_id();

// Ends the live ACP agent session of a deleted conversation and forgets its cached session.
// The ACP runtime installs it when it starts; until then there are no ACP sessions to end and
// deletion only removes the row.
using AcpSessionCleanup = std::function<void(const std::string& conversation_id)>;
void set_acp_session_cleanup(AcpSessionCleanup cleanup);

}  // namespace zentova::commands::conversation
