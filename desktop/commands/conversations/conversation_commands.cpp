#include "desktop/commands/conversations/conversation_commands.hpp"

#include <fmt/format.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <mutex>

#include "core/fs/paths.hpp"
#include "core/text/text.hpp"
#include "desktop/domain/conversation/conversation_json.hpp"
#include "desktop/infrastructure/conversations/session_repository.hpp"

namespace zentova::commands {

// Argument readers of the conversation commands.

template <>
struct ArgDecoder<domain::StoredMessage> {
  static Result<domain::StoredMessage, std::string> decode(const nlohmann::json& value) {
    return domain::message_from_json(value);
  }
};

template <>
struct ArgDecoder<domain::ConversationLifecycle> {
  static Result<domain::ConversationLifecycle, std::string> decode(const nlohmann::json& value) {
    if (!value.is_string()) return tl::unexpected(invalid_type_reason(value, "string or map"));
    const auto& word = value.get_ref<const std::string&>();
    if (auto lifecycle = domain::parse_lifecycle_word(word)) return *lifecycle;
    return tl::unexpected(
        fmt::format("unknown variant `{}`, expected `active` or `archived`", word));
  }
};

template <>
struct ArgDecoder<domain::ConversationLifecycleFilter> {
  static Result<domain::ConversationLifecycleFilter, std::string> decode(
      const nlohmann::json& value) {
    if (!value.is_string()) return tl::unexpected(invalid_type_reason(value, "string or map"));
    const auto& word = value.get_ref<const std::string&>();
    if (auto filter = domain::parse_lifecycle_filter(word)) return *filter;
    return tl::unexpected(
        fmt::format("unknown variant `{}`, expected one of `active`, `archived`, `all`", word));
  }
};

}  // namespace zentova::commands

namespace zentova::commands::conversation {

using domain::Conversation;
using domain::ConversationLifecycle;

namespace {

std::mutex& cleanup_mutex() {
  static std::mutex mutex;
  return mutex;
}

AcpSessionCleanup& cleanup_slot() {
  static AcpSessionCleanup cleanup;
  return cleanup;
}

std::string new_conversation_id() {
  // One generator per thread: seeding from the system source on every call is wasteful and
  // the generator is not safe to share between threads.
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace

infra::ConversationRepository default_repository() {
  return infra::ConversationRepository(core::zentova_data_dir());
}

std::string now_timestamp() { return core::rfc3339_utc_now(core::kRfc3339AutoOffset); }

Result<std::vector<domain::ConversationSummary>> list_conversations(
    std::optional<domain::ConversationLifecycleFilter> filter) {
  auto conversations = default_repository().list_conversations(
      domain::filter_lifecycle(filter.value_or(domain::ConversationLifecycleFilter::Active)));
  if (!conversations) return fail(conversations.error());
  std::vector<domain::ConversationSummary> summaries;
  summaries.reserve(conversations->size());
  for (const auto& conversation : *conversations) {
    summaries.push_back(domain::summarize_conversation(conversation));
  }
  return summaries;
}

Result<Conversation> load_conversation(const std::string& id) {
  return default_repository().load_conversation(id);
}

Result<void> save_conversation(SaveConversationInput input) {
  auto now = now_timestamp();
  Conversation conversation;
  conversation.id = std::move(input.id);
  conversation.model_id = std::move(input.model_id);
  conversation.created_at = input.created_at ? std::move(*input.created_at) : now;
  conversation.updated_at = now;
  conversation.title = std::move(input.title);
  conversation.messages.reserve(input.messages.size());
  for (auto& message : input.messages) {
    conversation.messages.push_back(domain::to_storage(std::move(message)));
  }
  conversation.provider_id = std::move(input.provider_id);
  conversation.context_usage = std::move(input.context_usage);
  conversation.last_context_compacted_at = input.last_context_compacted_at;
  conversation.last_context_compaction = std::move(input.last_context_compaction);
  conversation.metadata = std::move(input.metadata);
  conversation.session_snapshot = std::move(input.session_snapshot);
  return default_repository().save_conversation(conversation);
}

Result<void> set_conversation_lifecycle(const std::string& id, ConversationLifecycle lifecycle) {
  std::optional<std::string> archived_at;
  if (lifecycle == ConversationLifecycle::Archived) archived_at = now_timestamp();
  return default_repository().set_conversation_lifecycle(id, lifecycle, std::move(archived_at));
}

Result<void> update_conversation_metadata(const std::string& id,
                                          std::optional<nlohmann::json> metadata) {
  auto updated = default_repository().update_conversation(
      id, [&](Conversation& conversation) { conversation.metadata = std::move(metadata); });
  if (!updated) return fail(updated.error());
  return {};
}

Result<void> delete_conversation(const std::string& id) {
  if (auto deleted = default_repository().delete_conversation(id); !deleted) return deleted;
  AcpSessionCleanup cleanup;
  {
    std::lock_guard lock(cleanup_mutex());
    cleanup = cleanup_slot();
  }
  if (cleanup) cleanup(id);
  return {};
}

Result<domain::ForkConversationResult> fork_conversation(const std::string& source_id,
                                                         const std::optional<std::string>& title) {
  auto repository = default_repository();
  auto source = repository.load_conversation(source_id);
  if (!source) return fail(source.error());
  auto now = now_timestamp();
  Conversation fork;
  fork.id = new_conversation_id();
  fork.model_id = source->model_id;
  fork.created_at = now;
  fork.updated_at = now;
  fork.title = domain::fork_title(title, source->title);
  fork.messages = std::move(source->messages);
  fork.provider_id = std::move(source->provider_id);
  fork.metadata = std::move(source->metadata);
  fork.session_snapshot = std::move(source->session_snapshot);
  if (auto saved = repository.save_conversation(fork); !saved) return fail(saved.error());
  return domain::ForkConversationResult{fork.id, fork.title};
}

std::optional<std::string> get_last_session_id() {
  auto last = infra::SessionRepository().get_last_session();
  if (!last) return std::nullopt;
  return last->id;
}

void set_acp_session_cleanup(AcpSessionCleanup cleanup) {
  std::lock_guard lock(cleanup_mutex());
  cleanup_slot() = std::move(cleanup);
}

}  // namespace zentova::commands::conversation

namespace zentova::commands {

namespace {

namespace conv = conversation;

// Replies null for a service that answers nothing, the error's display text otherwise.
CommandOutput reply_done(const Result<void>& done) {
  if (!done) return fail(CommandError(done.error()));
  return CommandValue();
}

#define ZENTOVA_READ_ARG(var, expr) \
  auto var = (expr);                \
  if (!var) return fail(std::move(var.error()))

CommandOutput list_conversations_command(CommandContext& ctx) {
  ZENTOVA_READ_ARG(filter, ctx.optional<domain::ConversationLifecycleFilter>("lifecycle"));
  auto summaries = conv::list_conversations(*filter);
  if (!summaries) return fail(CommandError(summaries.error()));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& summary : *summaries) out.push_back(domain::to_json_value(summary));
  return CommandValue(std::move(out));
}

CommandOutput load_conversation_command(CommandContext& ctx) {
  ZENTOVA_READ_ARG(id, ctx.required<std::string>("id"));
  auto conversation = conv::load_conversation(*id);
  if (!conversation) return fail(CommandError(conversation.error()));
  return CommandValue(domain::to_json_value(*conversation));
}

CommandOutput save_conversation_command(CommandContext& ctx) {
  conv::SaveConversationInput input;
  ZENTOVA_READ_ARG(id, ctx.required<std::string>("id"));
  ZENTOVA_READ_ARG(model_id, ctx.required<std::string>("modelId"));
  ZENTOVA_READ_ARG(title, ctx.required<std::string>("title"));
  ZENTOVA_READ_ARG(messages, ctx.required<std::vector<domain::MessageInput>>("messages"));
  ZENTOVA_READ_ARG(created_at, ctx.optional<std::string>("createdAt"));
  ZENTOVA_READ_ARG(provider_id, ctx.optional<std::string>("providerId"));
  ZENTOVA_READ_ARG(context_usage, ctx.optional<nlohmann::json>("contextUsage"));
  ZENTOVA_READ_ARG(metadata, ctx.optional<nlohmann::json>("metadata"));
  ZENTOVA_READ_ARG(snapshot, ctx.optional<nlohmann::json>("sessionSnapshot"));
  ZENTOVA_READ_ARG(compacted_at, ctx.optional<std::uint64_t>("lastContextCompactedAt"));
  ZENTOVA_READ_ARG(compaction, ctx.optional<nlohmann::json>("lastContextCompaction"));
  input.id = std::move(*id);
  input.model_id = std::move(*model_id);
  input.title = std::move(*title);
  input.messages = std::move(*messages);
  input.created_at = std::move(*created_at);
  input.provider_id = std::move(*provider_id);
  input.context_usage = std::move(*context_usage);
  input.metadata = std::move(*metadata);
  input.session_snapshot = std::move(*snapshot);
  input.last_context_compacted_at = *compacted_at;
  input.last_context_compaction = std::move(*compaction);
  return reply_done(conv::save_conversation(std::move(input)));
}

CommandOutput set_conversation_lifecycle_command(CommandContext& ctx) {
  ZENTOVA_READ_ARG(id, ctx.required<std::string>("id"));
  ZENTOVA_READ_ARG(lifecycle, ctx.required<domain::ConversationLifecycle>("lifecycle"));
  return reply_done(conv::set_conversation_lifecycle(*id, *lifecycle));
}

CommandOutput update_conversation_metadata_command(CommandContext& ctx) {
  ZENTOVA_READ_ARG(id, ctx.required<std::string>("id"));
  ZENTOVA_READ_ARG(metadata, ctx.optional<nlohmann::json>("metadata"));
  return reply_done(conv::update_conversation_metadata(*id, std::move(*metadata)));
}

CommandOutput delete_conversation_command(CommandContext& ctx) {
  ZENTOVA_READ_ARG(id, ctx.required<std::string>("id"));
  return reply_done(conv::delete_conversation(*id));
}

CommandOutput fork_conversation_command(CommandContext& ctx) {
  ZENTOVA_READ_ARG(source_id, ctx.required<std::string>("sourceId"));
  ZENTOVA_READ_ARG(title, ctx.optional<std::string>("title"));
  auto forked = conv::fork_conversation(*source_id, *title);
  if (!forked) return fail(CommandError(forked.error()));
  return CommandValue(domain::to_json_value(*forked));
}

#undef ZENTOVA_READ_ARG

CommandOutput get_last_session_id_command(CommandContext&) {
  auto id = conv::get_last_session_id();
  if (!id) return CommandValue();
  return CommandValue(*id);
}

}  // namespace

void register_conversation_commands(CommandTable& table) {
  table.add_async("list_conversations", list_conversations_command);
  table.add_async("load_conversation", load_conversation_command);
  table.add_async("save_conversation", save_conversation_command);
  table.add_async("set_conversation_lifecycle", set_conversation_lifecycle_command);
  table.add_async("update_conversation_metadata", update_conversation_metadata_command);
  table.add_async("delete_conversation", delete_conversation_command);
  table.add_async("fork_conversation", fork_conversation_command);
  table.add("get_last_session_id", CommandKind::Sync, get_last_session_id_command,
            ArgumentUse::None);
}

}  // namespace zentova::commands
