#pragma once

// The arguments of the page and folder commands: one reader over the IPC argument value and one
// over the JSON text the command line reads, with the same rules.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/domain/memory/memory_record.hpp"
#include "modules/zentova-memory/model/enums.hpp"

namespace zentova::commands::memory {

struct SearchMemoryPayload {
  std::string query;
  std::optional<std::uint64_t> limit;
  static Result<SearchMemoryPayload, std::string> from_json_value(const core::Json& value);
};

struct CreateMemoryFolderPayload {
  std::string folder_path;
  static Result<CreateMemoryFolderPayload, std::string> from_json_value(const core::Json& value);
  static Result<CreateMemoryFolderPayload, std::string> from_json_text(std::string_view text);
};

// The fields the create and update payloads share (create: title required).
struct MemoryPageFields {
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> area;
  std::optional<domain::memory::MemoryCategory> category;
  std::optional<domain::memory::Importance> importance;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> aliases;
  std::optional<std::string> markdown;
  std::optional<std::string> folder_path;
  std::optional<zentova::memory::MemoryEntityKind> entity_kind;
  std::optional<zentova::memory::MemoryKnowledgeSection> knowledge_section;
};

struct CreateMemoryPagePayload {
  std::string title;
  MemoryPageFields fields;  // fields.title unused
  static Result<CreateMemoryPagePayload, std::string> from_json_value(const core::Json& value);
  static Result<CreateMemoryPagePayload, std::string> from_json_text(std::string_view text);
};

struct UpdateMemoryPagePayload {
  std::string id;
  MemoryPageFields fields;
  static Result<UpdateMemoryPagePayload, std::string> from_json_value(const core::Json& value);
  static Result<UpdateMemoryPagePayload, std::string> from_json_text(std::string_view text);
};

}  // namespace zentova::commands::memory
