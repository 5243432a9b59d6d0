#include "desktop/domain/memory/memory_record.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/text/text.hpp"

namespace zentova::domain::memory {
namespace {

template <class E, std::size_t N>
Result<E, std::string> lookup(const std::array<std::pair<std::string_view, E>, N>& table,
                              std::string_view folded, std::string_view prefix,
                              std::string_view input) {
  for (const auto& [name, value] : table) {
    if (name == folded) return value;
  }
  return tl::unexpected(std::string(prefix) + std::string(input));
}

constexpr std::array<std::string_view, 7> kKnownAreas{
    "work", "general", "personal", "projects", "contacts", "technical", "preferences"};

}  // namespace

std::string_view display(Importance value) {
  return kImportanceJsonNames[static_cast<std::size_t>(value)];
}
std::string_view display(MemoryCategory value) {
  return kCategoryJsonNames[static_cast<std::size_t>(value)];
}
std::string_view display(MemoryKind value) { return value == MemoryKind::Item ? "item" : "node"; }
std::string_view display(MemorySource value) {
  switch (value) {
    case MemorySource::UserStated:
      return "user_stated";
    case MemorySource::Inferred:
      return "inferred";
    case MemorySource::Observed:
      return "observed";
  }
  return "user_stated";
}

Result<Importance, std::string> parse_importance(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, Importance>, 4> table{{
      {"low", Importance::Low},
      {"medium", Importance::Medium},
      {"high", Importance::High},
      {"critical", Importance::Critical},
  }};
  return lookup(table, core::unicode_lower(text), "Unknown importance level: ", text);
}

Result<MemoryCategory, std::string> parse_category(std::string_view text) {
  using C = MemoryCategory;
  static constexpr std::array<std::pair<std::string_view, C>, 14> table{{
      {"preference", C::Preference},
      {"preferences", C::Preference},
      {"fact", C::Fact},
      {"facts", C::Fact},
      {"project", C::Project},
      {"projects", C::Project},
      {"relationship", C::Relationship},
      {"relationships", C::Relationship},
      {"contact", C::Relationship},
      {"contacts", C::Relationship},
      {"context", C::Context},
      {"technical", C::Technical},
      {"tech", C::Technical},
      {"general", C::General},
  }};
  return lookup(table, core::unicode_lower(text), "Unknown memory category: ", text);
}

Result<MemoryKind, std::string> parse_kind(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, MemoryKind>, 4> table{{
      {"item", MemoryKind::Item},
      {"memory", MemoryKind::Item},
      {"node", MemoryKind::Node},
      {"category", MemoryKind::Node},
  }};
  return lookup(table, core::unicode_lower(text), "Unknown memory kind: ", text);
}

Result<MemorySource, std::string> parse_source(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, MemorySource>, 4> table{{
      {"user_stated", MemorySource::UserStated},
      {"userstated", MemorySource::UserStated},
      {"inferred", MemorySource::Inferred},
      {"observed", MemorySource::Observed},
  }};
  std::string folded = core::unicode_lower(text);
  std::replace(folded.begin(), folded.end(), '-', '_');
  return lookup(table, folded, "Unknown memory source: ", text);
}

Memory Memory::make(std::string id, std::string_view content, MemoryCategory category,
                    std::string_view area, Importance importance, MemorySource source,
                    std::vector<std::string> tags) {
  Memory out;
  out.id = std::move(id);
  out.content = truncate_content(content);
  out.category = category;
  out.area = core::unicode_lower(area);
  out.importance = importance;
  out.source = source;
  out.tags = normalize_tags(std::move(tags));
  out.created_at = core::rfc3339_utc_now(core::kRfc3339AutoOffset);
  out.updated_at = out.created_at;
  return out;
}

std::string Memory::truncate_content(std::string_view text) {
  if (core::scalar_count(text) <= 200) return std::string(text);
  return core::truncate_scalars(text, 197) + "...";
}

std::vector<std::string> Memory::normalize_tags(std::vector<std::string> tags) {
  for (auto& tag : tags) tag = core::unicode_lower(tag);
  return tags;
}

bool Memory::matches_query(std::string_view query) const {
  const std::string needle = core::unicode_lower(query);
  if (core::unicode_lower(content).find(needle) != std::string::npos) return true;
  for (const auto& tag : tags) {
    if (tag.find(needle) != std::string::npos) return true;
  }
  if (area.find(needle) != std::string::npos) return true;
  return std::string(display(category)).find(needle) != std::string::npos;
}

namespace domain_service {

std::string normalize_area(std::string_view area) {
  std::string lower = core::unicode_lower(area);
  for (auto known : kKnownAreas) {
    if (lower == known) return lower;
  }
  return "general";
}

Result<void> validate_input(std::string_view content, std::string_view area) {
  if (core::is_blank(content))
    return fail(DomainError::invalid_input("Memory content cannot be empty"));
  if (core::is_blank(area)) return fail(DomainError::invalid_input("Memory area cannot be empty"));
  return {};
}

double score_relevance(const Memory& memory, const std::optional<std::string>& query) {
  static constexpr double kWeights[] = {10, 20, 30, 40};
  double score = kWeights[static_cast<std::size_t>(memory.importance)];
  double recency = 30;
  if (auto at = core::parse_rfc3339(memory.updated_at)) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - *at)
            .count();
    if (elapsed >= 86400) {
      const auto days = elapsed / 86400;
      recency = days >= 90 ? 0.0 : 30.0 * (1.0 - static_cast<double>(days) / 90.0);
    }
  }
  score += recency;
  if (memory.access_count > 0)
    score += std::min(20.0, 5.0 * std::log(static_cast<double>(memory.access_count)));
  if (query && memory.matches_query(*query)) {
    const bool in_content =
        core::unicode_lower(memory.content).find(core::unicode_lower(*query)) != std::string::npos;
    score += in_content ? 10 : 5;
  }
  return score;
}

std::string_view area_display_name(std::string_view area) {
  const std::string lower = core::unicode_lower(area);
  if (lower == "work") return "Work";
  if (lower == "projects") return "Projects";
  if (lower == "personal") return "Personal";
  if (lower == "contacts") return "Contacts";
  if (lower == "technical") return "Technical";
  if (lower == "preferences") return "Preferences";
  return "General";
}

}  // namespace domain_service

std::optional<zentova::memory::MemoryEntityKind> parse_entity_kind(std::string_view text) {
  using K = zentova::memory::MemoryEntityKind;
  static constexpr std::array<std::pair<std::string_view, K>, 15> table{{
      {"person", K::Person},
      {"place", K::Place},
      {"organization", K::Organization},
      {"project", K::Project},
      {"meeting", K::Meeting},
      {"event", K::Event},
      {"product", K::Product},
      {"health_area", K::HealthArea},
      {"health-area", K::HealthArea},
      {"body_area", K::BodyArea},
      {"body-area", K::BodyArea},
      {"preference", K::Preference},
      {"goal", K::Goal},
      {"concept", K::Concept},
      {"note", K::Note},
  }};
  const std::string folded = core::unicode_lower(core::trim(text));
  for (const auto& [name, kind] : table) {
    if (name == folded) return kind;
  }
  return std::nullopt;
}

std::string normalize_relation(std::string_view relation) {
  std::string out = core::unicode_lower(core::trim(relation));
  std::replace(out.begin(), out.end(), ' ', '_');
  return out;
}

}  // namespace zentova::domain::memory
