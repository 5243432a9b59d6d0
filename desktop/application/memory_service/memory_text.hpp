#pragma once

// Pure text helpers of the memory service: knowledge-section words, the folder argument of the
// memory tools, the contextual recall query and the text of recall results.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/model/enums.hpp"
#include "modules/zentova-memory/search/search_records.hpp"

namespace zentova::app::memory_service {

// The first `max` characters plus "\n\n[Truncated for memory ingest]" when the text is longer.
std::string truncate_chars(std::string_view text, std::size_t max);
// The first `max` characters, no marker.
std::string truncate_plain_chars(std::string_view text, std::size_t max);

// A page title of at most 72 characters from free text: white space collapsed, quotes trimmed,
// then the text before the first separator (" — ", " - ", ": ", ". ") that gives 8 to 72
// characters, else whole words while they fit, else the first 72 characters; "Untitled memory"
// for nothing.
std::string compact_memory_title(std::string_view text);
// "# title", then the summary (under "## Summary" unless it equals the title, ASCII case aside).
std::string default_markdown_body(std::string_view title, std::string_view summary);

// Trimmed, ASCII lower-cased, blanks and "-" as "_", then the section words ("project",
// "library", "archived", ...).
std::optional<memory::MemoryKnowledgeSection> parse_knowledge_section(std::string_view text);
// The "knowledge_section" argument: absent or null is none; an unknown word or a non-string is
// an error text.
Result<std::optional<memory::MemoryKnowledgeSection>, std::string> parse_tool_knowledge_section(
    const core::Json* value);
// "folderPath", else (only when absent) "folder_path": none when missing, not a string or
// blank; otherwise normalize_tool_folder_path of the trimmed text.
Result<std::optional<std::string>, std::string> tool_folder_path(const core::Json& input);
Result<std::string, std::string> normalize_tool_folder_path(std::string_view path);

// The trimmed query plus "area: ", "category: ", "kind: ", "parent_id: ", "importance: ",
// "tags: " and "folderPath: " lines for the hints the input carries.
std::string recall_query_with_context(std::string_view query, const core::Json& input);

// "Projects", "Areas", "Resources", "Archives".
std::string_view section_display(memory::MemoryKnowledgeSection section);
// "Person", ..., "HealthArea", "BodyArea", ...
std::string_view entity_kind_display(memory::MemoryEntityKind kind);

// The recall text for a non-empty result list.
std::string format_memory_search_resource(std::string_view query,
                                          const std::vector<memory::MemorySearchResult>& results);

// The text form of a score with one digit after the point.
std::string one_decimal(double value);

}  // namespace zentova::app::memory_service
