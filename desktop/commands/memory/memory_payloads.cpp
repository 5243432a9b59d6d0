#include "desktop/commands/memory/memory_payloads.hpp"

#include <array>

#include "core/json/reader.hpp"

namespace zentova::commands::memory {
namespace {

using core::JsonCursor;
namespace mem = zentova::memory;
namespace dm = domain::memory;

constexpr std::array<std::string_view, 13> kEntityKinds{
    "person",      "place",     "organization", "project", "meeting", "event", "product",
    "health_area", "body_area", "preference",   "goal",    "concept", "note"};
constexpr std::array<std::string_view, 4> kSections{"projects", "areas", "resources", "archives"};

std::string text(const JsonCursor& c) { return c.string(); }
std::vector<std::string> texts(const JsonCursor& c) {
  return c.sequence_of([](const JsonCursor& item) { return item.string(); });
}

template <class E, std::size_t N>
std::optional<E> variant_of(const core::JsonRecord& record, std::string_view key,
                            const std::array<std::string_view, N>& names) {
  return record.optional(key, [&](const JsonCursor& c) {
    const std::size_t index = c.variant(names);
    return static_cast<E>(index < N ? index : 0);
  });
}

std::array<std::string_view, 7> category_names() {
  std::array<std::string_view, 7> out{};
  for (std::size_t i = 0; i < 7; ++i) out[i] = dm::kCategoryJsonNames[i];
  return out;
}
std::array<std::string_view, 4> importance_names() {
  std::array<std::string_view, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = dm::kImportanceJsonNames[i];
  return out;
}

// Fields from `title` on, in their order.
MemoryPageFields read_fields(const core::JsonRecord& record, bool read_title) {
  MemoryPageFields f;
  if (read_title) f.title = record.optional("title", text);
  f.summary = record.optional("summary", text);
  f.area = record.optional("area", text);
  f.category = variant_of<dm::MemoryCategory>(record, "category", category_names());
  f.importance = variant_of<dm::Importance>(record, "importance", importance_names());
  f.tags = record.optional("tags", texts);
  f.aliases = record.optional("aliases", texts);
  f.markdown = record.optional("markdown", text);
  f.folder_path = record.optional("folderPath", text);
  f.entity_kind = variant_of<mem::MemoryEntityKind>(record, "entityKind", kEntityKinds);
  f.knowledge_section =
      variant_of<mem::MemoryKnowledgeSection>(record, "knowledgeSection", kSections);
  return f;
}

// The array form holds exactly one value per field: "with N elements" (or "1 element") when
// shorter, "fewer elements in array" when longer.
void check_array_length(const JsonCursor& c, std::string_view record, std::size_t fields) {
  if (!c.value().is_array()) return;
  const std::size_t size = c.value().size();
  if (size < fields) {
    c.invalid_length(size, std::string(record) + " with " + std::to_string(fields) +
                               (fields == 1 ? " element" : " elements"));
  } else if (size > fields) {
    c.invalid_length(size, "fewer elements in array");
  }
}

const std::initializer_list<std::string_view> kPageFields{
    "title",   "summary",  "area",       "category",   "importance",      "tags",
    "aliases", "markdown", "folderPath", "entityKind", "knowledgeSection"};

CreateMemoryPagePayload read_create(const JsonCursor& c) {
  check_array_length(c, "struct CreateMemoryPagePayload", kPageFields.size());
  const auto record =
      c.record("struct CreateMemoryPagePayload", kPageFields, {.allow_array = true});
  CreateMemoryPagePayload out;
  out.title = record.required("title").string();
  out.fields = read_fields(record, false);
  return out;
}

UpdateMemoryPagePayload read_update(const JsonCursor& c) {
  check_array_length(c, "struct UpdateMemoryPagePayload", kPageFields.size() + 1);
  std::vector<std::string_view> fields{"id"};
  fields.insert(fields.end(), kPageFields.begin(), kPageFields.end());
  const auto record = c.record("struct UpdateMemoryPagePayload", fields, {.allow_array = true});
  UpdateMemoryPagePayload out;
  out.id = record.required("id").string();
  out.fields = read_fields(record, true);
  return out;
}

CreateMemoryFolderPayload read_folder(const JsonCursor& c) {
  check_array_length(c, "struct CreateMemoryFolderPayload", 1);
  const auto record =
      c.record("struct CreateMemoryFolderPayload", {"folderPath"}, {.allow_array = true});
  return CreateMemoryFolderPayload{record.required("folderPath").string()};
}

template <class T, class F>
Result<T, std::string> from_value(const core::Json& value, F read) {
  auto out = core::read_json_value(value, read);
  if (!out) return tl::unexpected(std::move(out.error()));
  return std::move(*out);
}

template <class T, class F>
Result<T, std::string> from_text(std::string_view text, F read) {
  auto out = core::read_json_text(text, read);
  if (!out) return tl::unexpected(std::move(out.error()));
  return std::move(*out);
}

}  // namespace

Result<SearchMemoryPayload, std::string> SearchMemoryPayload::from_json_value(
    const core::Json& value) {
  return from_value<SearchMemoryPayload>(value, [](const JsonCursor& c) {
    const auto record = c.record("struct SearchMemoryPayload", {"query", "limit"});
    SearchMemoryPayload out;
    out.query = record.required("query").string();
    out.limit = record.optional("limit", [](const JsonCursor& v) { return v.u64(); });
    return out;
  });
}

Result<CreateMemoryFolderPayload, std::string> CreateMemoryFolderPayload::from_json_value(
    const core::Json& value) {
  return from_value<CreateMemoryFolderPayload>(value, read_folder);
}
Result<CreateMemoryFolderPayload, std::string> CreateMemoryFolderPayload::from_json_text(
    std::string_view text) {
  return from_text<CreateMemoryFolderPayload>(text, read_folder);
}
Result<CreateMemoryPagePayload, std::string> CreateMemoryPagePayload::from_json_value(
    const core::Json& value) {
  return from_value<CreateMemoryPagePayload>(value, read_create);
}
Result<CreateMemoryPagePayload, std::string> CreateMemoryPagePayload::from_json_text(
    std::string_view text) {
  return from_text<CreateMemoryPagePayload>(text, read_create);
}
Result<UpdateMemoryPagePayload, std::string> UpdateMemoryPagePayload::from_json_value(
    const core::Json& value) {
  return from_value<UpdateMemoryPagePayload>(value, read_update);
}
Result<UpdateMemoryPagePayload, std::string> UpdateMemoryPagePayload::from_json_text(
    std::string_view text) {
  return from_text<UpdateMemoryPagePayload>(text, read_update);
}

}  // namespace zentova::commands::memory
