#pragma once

// The flat view of one memory page that the agent tools, self-evolution and write admission
// exchange, its four small vocabularies, and the stateless rules every writer and reader of flat
// memories shares.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/enums.hpp"

namespace zentova::domain::memory {

enum class Importance : std::uint8_t { Low, Medium, High, Critical };
enum class MemoryCategory : std::uint8_t {
  Preference,
  Fact,
  Project,
  Relationship,
  Context,
  Technical,
  General
};
enum class MemoryKind : std::uint8_t { Item, Node };
enum class MemorySource : std::uint8_t { UserStated, Inferred, Observed };

std::string_view display(Importance value);
std::string_view display(MemoryCategory value);
std::string_view display(MemoryKind value);
std::string_view display(MemorySource value);

// Lenient text forms: Unicode lower-cased (sources also read "-" as "_"), the display texts
// plus the extra spellings; the error names the input unchanged ("Unknown importance level: x").
Result<Importance, std::string> parse_importance(std::string_view text);
Result<MemoryCategory, std::string> parse_category(std::string_view text);
Result<MemoryKind, std::string> parse_kind(std::string_view text);
Result<MemorySource, std::string> parse_source(std::string_view text);

// The strict JSON spellings of the page command payloads: exactly the display texts.
inline constexpr std::string_view kCategoryJsonNames[] = {
    "preference", "fact", "project", "relationship", "context", "technical", "general"};
inline constexpr std::string_view kImportanceJsonNames[] = {"low", "medium", "high", "critical"};

struct MemoryLink {
  std::string target_id;
  std::string relation;
  bool operator==(const MemoryLink&) const = default;
};

struct Memory {
  std::string id;
  std::string content;
  std::string area;
  std::vector<MemoryLink> links;
  std::vector<std::string> tags;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> parent_id;
  std::optional<std::string> detail_path;
  std::uint32_t access_count = 0;
  MemoryKind kind = MemoryKind::Item;
  bool archived = false;
  MemorySource source = MemorySource::UserStated;
  Importance importance = Importance::Medium;
  MemoryCategory category = MemoryCategory::General;

  static Memory make(std::string id, std::string_view content, MemoryCategory category,
                     std::string_view area, Importance importance, MemorySource source,
                     std::vector<std::string> tags);
  // At most 200 characters: longer texts keep 197 and end in "...".
  static std::string truncate_content(std::string_view text);
  static std::vector<std::string> normalize_tags(std::vector<std::string> tags);
  bool matches_query(std::string_view query) const;

  bool operator==(const Memory&) const = default;
};

namespace domain_service {
// Lower-cased when one of the seven known areas, else "general" (no trimming).
std::string normalize_area(std::string_view area);
// "Memory content cannot be empty", then "Memory area cannot be empty" (invalid input).
Result<void> validate_input(std::string_view content, std::string_view area);
double score_relevance(const Memory& memory, const std::optional<std::string>& query);
std::string_view area_display_name(std::string_view area);
}  // namespace domain_service

// Trimmed, lower-cased; "health-area" and "body-area" accepted.
std::optional<zentova::memory::MemoryEntityKind> parse_entity_kind(std::string_view text);
// Trimmed, lower-cased, blanks (U+0020) as "_".
std::string normalize_relation(std::string_view relation);

}  // namespace zentova::domain::memory
