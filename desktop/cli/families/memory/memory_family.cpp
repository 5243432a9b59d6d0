#include "desktop/cli/families/memory/memory_family.hpp"

#include <array>

#include "core/json/reader.hpp"
#include "desktop/cli/families/memory/live_memory_backend.hpp"
#include "desktop/cli/families/memory/memory_family_parts.hpp"

namespace zentova::cli {
namespace {

using core::JsonCursor;
using memory_cli::Json;
using memory_cli::json_array;
using memory_cli::record_or_error;

constexpr std::string_view kPageCreateLabel = "memory page create request";
constexpr std::string_view kPageUpdateLabel = "memory page update request";
constexpr std::string_view kFolderCreateLabel = "memory folder create request";

// ---- Page payloads ------------------------------------------------------------------------

constexpr std::array<std::string_view, 7> kCategoryNames = {
    "preference", "fact", "project", "relationship", "context", "technical", "general"};
constexpr std::array<std::string_view, 4> kImportanceNames = {"low", "medium", "high", "critical"};
constexpr std::array<std::string_view, 13> kEntityKindNames = {
    "person",      "place",     "organization", "project", "meeting", "event", "product",
    "health_area", "body_area", "preference",   "goal",    "concept", "note"};
constexpr std::array<std::string_view, 4> kSectionNames = {"projects", "areas", "resources",
                                                           "archives"};

template <std::size_t N>
auto enumeration_name(const std::array<std::string_view, N>& names) {
  return [&names](const JsonCursor& cursor) {
    const std::size_t index = cursor.variant(names);
    return index < N ? std::string(names[index]) : std::string();
  };
}

// The fields after "title" (and "id"); null counts as absent, unknown keys are ignored.
MemoryPageFields read_page_fields(const core::JsonRecord& record) {
  auto text = [](const JsonCursor& c) { return c.string(); };
  auto texts = [](const JsonCursor& c) {
    return c.sequence_of([](const JsonCursor& item) { return item.string(); });
  };
  MemoryPageFields fields;
  fields.summary = record.optional("summary", text);
  fields.area = record.optional("area", text);
  fields.category = record.optional("category", enumeration_name(kCategoryNames));
  fields.importance = record.optional("importance", enumeration_name(kImportanceNames));
  fields.tags = record.optional("tags", texts);
  fields.aliases = record.optional("aliases", texts);
  fields.markdown = record.optional("markdown", text);
  fields.folder_path = record.optional("folderPath", text);
  fields.entity_kind = record.optional("entityKind", enumeration_name(kEntityKindNames));
  fields.knowledge_section = record.optional("knowledgeSection", enumeration_name(kSectionNames));
  return fields;
}

CliResult<CreateMemoryPagePayload> decode_create_page(const Json& value) {
  return core::read_json_value(value, [](const JsonCursor& cursor) {
    auto record =
        cursor.record("struct CreateMemoryPagePayload",
                      {"title", "summary", "area", "category", "importance", "tags", "aliases",
                       "markdown", "folderPath", "entityKind", "knowledgeSection"});
    CreateMemoryPagePayload payload;
    payload.title = record.required("title").string();
    payload.fields = read_page_fields(record);
    return payload;
  });
}

CliResult<UpdateMemoryPagePayload> decode_update_page(const Json& value) {
  return core::read_json_value(value, [](const JsonCursor& cursor) {
    auto record =
        cursor.record("struct UpdateMemoryPagePayload",
                      {"id", "title", "summary", "area", "category", "importance", "tags",
                       "aliases", "markdown", "folderPath", "entityKind", "knowledgeSection"});
    UpdateMemoryPagePayload payload;
    payload.id = record.required("id").string();
    payload.title = record.optional("title", [](const JsonCursor& c) { return c.string(); });
    payload.fields = read_page_fields(record);
    return payload;
  });
}

CliResult<CreateMemoryFolderPayload> decode_create_folder(const Json& value) {
  return core::read_json_value(value, [](const JsonCursor& cursor) {
    auto record = cursor.record("struct CreateMemoryFolderPayload", {"folderPath"});
    return CreateMemoryFolderPayload{record.required("folderPath").string()};
  });
}

// ---- Reads --------------------------------------------------------------------------------

CliCommandResponse summary(const CliCommand& command, const MemoryCliBackend& backend) {
  auto text = backend.get_memory_summary();
  if (!text) return CliCommandResponse::error(command, text.error());
  return CliCommandResponse::ok(command, Json{{"summary", std::move(*text)}});
}

CliCommandResponse list(const CliCommand& command, const MemoryCliBackend& backend) {
  auto limit = optional_usize_flag(command.args, "--limit");
  if (!limit) return CliCommandResponse::error(command, limit.error());
  auto area = nonempty_flag_value(command.args, "--area");
  auto tags = comma_flag_values(command.args, "--tags");
  auto memories = backend.list_memories(area, tags, *limit);
  if (!memories) return CliCommandResponse::error(command, memories.error());
  return CliCommandResponse::ok(command, Json{{"memories", json_array(std::move(*memories))}});
}

template <class T>
CliCommandResponse wrapped_list(const CliCommand& command, std::string_view key,
                                CliResult<std::vector<T>> items) {
  if (!items) return CliCommandResponse::error(command, items.error());
  Json list = Json::array();
  for (auto& item : *items) list.push_back(std::move(item));
  return CliCommandResponse::ok(command, Json{{std::string(key), std::move(list)}});
}

CliCommandResponse pages(const CliCommand& command, const MemoryCliBackend& backend) {
  auto limit = optional_usize_flag(command.args, "--limit");
  if (!limit) return CliCommandResponse::error(command, limit.error());
  MemoryPageListRequest request;
  request.limit = *limit;
  request.mount_id = nonempty_flag_value(command.args, "--mount-id");
  request.entity_kind = nonempty_flag_value(command.args, "--entity-kind");
  request.query = nonempty_flag_value(command.args, "--query");
  request.include_archived = has_flag(command.args, "--include-archived");
  return wrapped_list(command, "pages", backend.list_memory_pages(request));
}

CliCommandResponse detail(const CliCommand& command, const MemoryCliBackend& backend) {
  auto id = required_positional_or_flag(command, 1, "--id");
  if (!id) return CliCommandResponse::error(command, id.error());
  auto text = backend.get_memory_detail(*id);
  if (!text) return CliCommandResponse::error(command, text.error());
  return CliCommandResponse::ok(command, Json{{"detail", std::move(*text)}});
}

CliCommandResponse content_of(const CliCommand& command, const MemoryCliBackend& backend,
                              const std::string& id) {
  auto content = backend.get_memory_page_content(id);
  if (!content) return CliCommandResponse::error(command, content.error());
  return CliCommandResponse::ok(command,
                                Json{{"content", *content ? Json(**content) : Json(nullptr)}});
}

CliCommandResponse content(const CliCommand& command, const MemoryCliBackend& backend) {
  auto id = required_positional_or_flag(command, 1, "--id");
  if (!id) return CliCommandResponse::error(command, id.error());
  return content_of(command, backend, *id);
}

CliResult<SearchMemoryPayload> parse_memory_search_payload(const CliCommand& command) {
  auto query = required_positional_or_flag(command, 1, "--query");
  if (!query) return tl::make_unexpected(std::move(query.error()));
  auto limit = optional_usize_flag(command.args, "--limit");
  if (!limit) return tl::make_unexpected(std::move(limit.error()));
  return SearchMemoryPayload{std::move(*query), *limit};
}

CliCommandResponse search(const CliCommand& command, const MemoryCliBackend& backend) {
  auto payload = parse_memory_search_payload(command);
  if (!payload) return CliCommandResponse::error(command, payload.error());
  return wrapped_list(command, "results", backend.search_memory(*payload));
}

CliCommandResponse recall_preview(const CliCommand& command, const MemoryCliBackend& backend) {
  auto payload = parse_memory_search_payload(command);
  if (!payload) return CliCommandResponse::error(command, payload.error());
  return record_or_error(command, backend.preview_memory_recall_resource(*payload));
}

CliCommandResponse remove(const CliCommand& command, const MemoryCliBackend& backend) {
  auto id = required_positional_or_flag(command, 1, "--id");
  if (!id) return CliCommandResponse::error(command, id.error());
  const bool hard = has_flag(command.args, "--hard");
  auto deleted = backend.delete_memory(*id, hard);
  if (!deleted) return CliCommandResponse::error(command, deleted.error());
  return CliCommandResponse::ok(command, Json{{"id", *id}, {"hardDelete", hard}});
}

}  // namespace

// ---- Pages and folders --------------------------------------------------------------------

CliCommandResponse execute_memory_page_command_with_backend(const CliCommand& command,
                                                            const MemoryCliBackend& backend) {
  // Without a second word the id lookup below fails with the missing-value text.
  const std::string_view word = command.args.size() > 1 ? command.args[1] : std::string_view();
  if (word == "get" || word == "detail") {
    auto id = required_positional_or_flag(command, 2, "--id");
    if (!id) return CliCommandResponse::error(command, id.error());
    return record_or_error(command, backend.get_memory_page_detail(*id));
  }
  if (word == "content") {
    auto id = required_positional_or_flag(command, 2, "--id");
    if (!id) return CliCommandResponse::error(command, id.error());
    return content_of(command, backend, *id);
  }
  if (word == "create") {
    auto payload = read_cli_json_payload<CreateMemoryPagePayload>(command, kPageCreateLabel,
                                                                  decode_create_page);
    if (!payload) return CliCommandResponse::error(command, payload.error());
    return record_or_error(command, backend.create_memory_page(*payload));
  }
  if (word == "update") {
    auto payload = read_cli_json_payload<UpdateMemoryPagePayload>(command, kPageUpdateLabel,
                                                                  decode_update_page);
    if (!payload) return CliCommandResponse::error(command, payload.error());
    return record_or_error(command, backend.update_memory_page(*payload));
  }
  // Any other word is itself the page id.
  auto id = required_positional_or_flag(command, 1, "--id");
  if (!id) return CliCommandResponse::error(command, id.error());
  return record_or_error(command, backend.get_memory_page_detail(*id));
}

CliCommandResponse execute_memory_folder_command_with_backend(const CliCommand& command,
                                                              const MemoryCliBackend& backend) {
  if (command.args.size() < 2) {
    return CliCommandResponse::error(command, "memory folders requires create.");
  }
  if (command.args[1] != "create") {
    return CliCommandResponse::error(
        command, "Unknown memory folders command '" + command.args[1] + "'. Expected create.");
  }
  // Flags and the position are taken as typed; only the payload file's "~" is expanded.
  std::optional<std::string> path = nonempty_flag_value(command.args, "--folder-path");
  if (!path) path = nonempty_flag_value(command.args, "--folder");
  if (!path) path = nonempty_flag_value(command.args, "--path");
  if (!path) path = positional_non_flag(command.args, 2);
  CreateMemoryFolderPayload payload;
  if (path) {
    payload.folder_path = std::move(*path);
  } else {
    auto read = read_cli_json_payload<CreateMemoryFolderPayload>(command, kFolderCreateLabel,
                                                                 decode_create_folder);
    if (!read) return CliCommandResponse::error(command, read.error());
    payload = std::move(*read);
  }
  return record_or_error(command, backend.create_memory_folder(payload));
}

// ---- Dispatch -----------------------------------------------------------------------------

CliCommandResponse execute_memory_command_with_backend(const CliCommand& command,
                                                       const MemoryCliBackend& backend) {
  if (command.args.empty()) return summary(command, backend);
  const std::string_view word = command.subcommand();
  if (word == "summary") return summary(command, backend);
  if (word == "list") return list(command, backend);
  if (word == "areas") return wrapped_list(command, "areas", backend.get_memory_areas());
  if (word == "tags") return wrapped_list(command, "tags", backend.get_memory_tags());
  if (word == "mounts") return wrapped_list(command, "mounts", backend.list_memory_mounts());
  if (word == "folders") return execute_memory_folder_command_with_backend(command, backend);
  if (word == "pages") {
    if (command.args.size() > 1 && (command.args[1] == "create" || command.args[1] == "update")) {
      return execute_memory_page_command_with_backend(command, backend);
    }
    return pages(command, backend);
  }
  if (word == "page") return execute_memory_page_command_with_backend(command, backend);
  if (word == "detail") return detail(command, backend);
  if (word == "content") return content(command, backend);
  if (word == "search") return search(command, backend);
  if (word == "recall-preview") return recall_preview(command, backend);
  if (word == "snapshot") return record_or_error(command, backend.get_memory_snapshot());
  if (word == "atlas") return record_or_error(command, backend.get_memory_atlas_snapshot());
  if (word == "sleep") return memory_cli::execute_memory_sleep_command(command);
  if (word == "organize") return memory_cli::execute_memory_organize_command(command, backend);
  if (word == "delete") return remove(command, backend);
  if (word == "delete-many") {
    return memory_cli::execute_memory_delete_many_command(command, backend);
  }
  if (word == "clear-all") return memory_cli::execute_memory_clear_all_command(command, backend);
  if (word == "ingest") return memory_cli::execute_memory_ingest_command(command, backend);
  return CliCommandResponse::error(command, unknown_subcommand_error(command.family, word));
}

void register_memory_family(CliFamilyRegistry& registry) {
  registry.register_family(CliFamily::Memory,
                           [](const CliCommand& command, const CliDispatchContext&) {
                             const LiveMemoryCliBackend backend;
                             return execute_memory_command_with_backend(command, backend);
                           });
}

}  // namespace zentova::cli
