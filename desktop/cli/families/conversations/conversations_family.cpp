#include "desktop/cli/families/conversations/conversations_family.hpp"

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "desktop/cli/command/cli_readers.hpp"
#include "desktop/commands/conversations/conversation_commands.hpp"
#include "desktop/domain/conversation/conversation_json.hpp"

namespace zentova::cli {
namespace {

namespace conv = commands::conversation;
using core::JsonCursor;

constexpr std::string_view kSaveLabel = "conversation save";
constexpr std::string_view kDeleteGuard =
    "conversations delete requires --yes to avoid accidental deletion.";

// The save payload: id, modelId and title required; messages default to none; every other
// key optional, null meaning absent; unknown keys ignored.
CliResult<conv::SaveConversationInput> decode_save_payload(const nlohmann::json& value) {
  std::optional<nlohmann::json> messages;
  auto input = core::read_json_value(value, [&](const JsonCursor& cursor) {
    auto record = cursor.record(
        "struct CliConversationSavePayload",
        {"id", "modelId", "title", "messages", "createdAt", "providerId", "contextUsage",
         "metadata", "sessionSnapshot", "lastContextCompactedAt", "lastContextCompaction"});
    auto text = [](const JsonCursor& c) { return c.string(); };
    auto any = [](const JsonCursor& c) { return c.value(); };
    conv::SaveConversationInput out;
    out.id = record.required("id").string();
    out.model_id = record.required("modelId").string();
    out.title = record.required("title").string();
    if (record.has("messages")) messages = record.required("messages").value();
    out.created_at = record.optional("createdAt", text);
    out.provider_id = record.optional("providerId", text);
    out.context_usage = record.optional("contextUsage", any);
    out.metadata = record.optional("metadata", any);
    out.session_snapshot = record.optional("sessionSnapshot", any);
    out.last_context_compacted_at =
        record.optional("lastContextCompactedAt", [](const JsonCursor& c) { return c.u64(); });
    out.last_context_compaction = record.optional("lastContextCompaction", any);
    return out;
  });
  if (!input) return tl::make_unexpected(std::move(input.error()));
  if (messages) {
    auto read = domain::messages_from_json(*messages);
    if (!read) return tl::make_unexpected(std::move(read.error()));
    input->messages = std::move(*read);
  }
  return input;
}

CliCommandResponse list(const CliCommand& command) {
  auto summaries = conv::list_conversations();
  if (!summaries) return CliCommandResponse::error(command, summaries.error().to_string());
  nlohmann::json items = nlohmann::json::array();
  for (const auto& summary : *summaries) {
    items.push_back(core::to_json_value(domain::to_json_value(summary)));
  }
  return CliCommandResponse::ok(command, nlohmann::json{{"conversations", std::move(items)}});
}

CliCommandResponse load(const CliCommand& command) {
  auto id = required_positional_or_flag(command, 1, "--id");
  if (!id) return CliCommandResponse::error(command, id.error());
  auto conversation = conv::load_conversation(*id);
  if (!conversation) return CliCommandResponse::error(command, conversation.error().to_string());
  return CliCommandResponse::ok(command, core::to_json_value(domain::to_json_value(*conversation)));
}

CliCommandResponse save(const CliCommand& command) {
  auto payload =
      read_cli_json_payload<conv::SaveConversationInput>(command, kSaveLabel, decode_save_payload);
  if (!payload) return CliCommandResponse::error(command, payload.error());
  // The answer carries the payload's id as given, whatever the store does with it.
  std::string id = payload->id;
  auto saved = conv::save_conversation(std::move(*payload));
  if (!saved) return CliCommandResponse::error(command, saved.error().to_string());
  return CliCommandResponse::ok(command, nlohmann::json{{"id", id}, {"saved", true}});
}

CliCommandResponse remove(const CliCommand& command) {
  auto id = required_positional_or_flag(command, 1, "--id");
  if (!id) return CliCommandResponse::error(command, id.error());
  if (auto refused = require_cli_yes(command, kDeleteGuard)) return *refused;
  auto deleted = conv::delete_conversation(*id);
  if (!deleted) return CliCommandResponse::error(command, deleted.error().to_string());
  return CliCommandResponse::ok(command, nlohmann::json{{"id", *id}, {"deleted", true}});
}

CliCommandResponse fork(const CliCommand& command) {
  auto source_id = required_positional_or_flag(command, 1, "--source-id");
  if (!source_id) return CliCommandResponse::error(command, source_id.error());
  auto title = nonempty_flag_value(command.args, "--title");
  auto forked = conv::fork_conversation(*source_id, title);
  if (!forked) return CliCommandResponse::error(command, forked.error().to_string());
  return CliCommandResponse::ok(command, core::to_json_value(domain::to_json_value(*forked)));
}

}  // namespace

CliCommandResponse execute_conversations_command(const CliCommand& command) {
  auto word = command.args.empty() ? std::string_view("list") : command.subcommand();
  if (word == "list") return list(command);
  if (word == "load") return load(command);
  if (word == "save") return save(command);
  if (word == "delete") return remove(command);
  if (word == "fork") return fork(command);
  return CliCommandResponse::error(command, unknown_subcommand_error(command.family, word));
}

void register_conversations_family(CliFamilyRegistry& registry) {
  registry.register_family(CliFamily::Conversations,
                           [](const CliCommand& command, const CliDispatchContext&) {
                             return execute_conversations_command(command);
                           });
}

}  // namespace zentova::cli
