#pragma once

// The closed enumerations of memory pages, with the snake_case names they are stored under in
// front matter and JSON alike.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace zentova::memory {

enum class MemoryEntityKind : std::uint8_t {
  Person,
  Place,
  Organization,
  Project,
  Meeting,
  Event,
  Product,
  HealthArea,
  BodyArea,
  Preference,
  Goal,
  Concept,
  Note,
};
enum class MemoryKnowledgeSection : std::uint8_t { Projects, Areas, Resources, Archives };
enum class MemoryRecordKind : std::uint8_t { Item, Node };
enum class MemoryHorizon : std::uint8_t { ShortTerm, Weekly, LongTerm, Goal };
enum class MemoryValueKind : std::uint8_t { Episode, Turn, Fact, Summary };
enum class MemoryIngestSourceKind : std::uint8_t { File, Folder };
enum class MemoryIngestDecisionSource : std::uint8_t { Model, ManualTarget };
enum class MemoryIngestDomainId : std::uint8_t {
  Project,
  Preference,
  Relationship,
  Health,
  Travel,
  Technical,
  GeneralResource,
  Inbox,
};
enum class MemoryIngestCandidateSource : std::uint8_t { HybridSearch, RecentMemory };
enum class MemoryMountMode : std::uint8_t { ReadOnly, ReadWrite };
enum class MemoryRepoKind : std::uint8_t { ZentovaWiki, GenericMarkdownRepo, OpenclawWorkspace };

template <class E, std::size_t N>
using NameTable = std::array<std::pair<std::string_view, E>, N>;

inline constexpr NameTable<MemoryEntityKind, 13> kEntityKindNames{{
    {"person", MemoryEntityKind::Person},
    {"place", MemoryEntityKind::Place},
    {"organization", MemoryEntityKind::Organization},
    {"project", MemoryEntityKind::Project},
    {"meeting", MemoryEntityKind::Meeting},
    {"event", MemoryEntityKind::Event},
    {"product", MemoryEntityKind::Product},
    {"health_area", MemoryEntityKind::HealthArea},
    {"body_area", MemoryEntityKind::BodyArea},
    {"preference", MemoryEntityKind::Preference},
    {"goal", MemoryEntityKind::Goal},
    {"concept", MemoryEntityKind::Concept},
    {"note", MemoryEntityKind::Note},
}};
inline constexpr NameTable<MemoryKnowledgeSection, 4> kKnowledgeSectionNames{{
    {"projects", MemoryKnowledgeSection::Projects},
    {"areas", MemoryKnowledgeSection::Areas},
    {"resources", MemoryKnowledgeSection::Resources},
    {"archives", MemoryKnowledgeSection::Archives},
}};
inline constexpr NameTable<MemoryRecordKind, 2> kRecordKindNames{{
    {"item", MemoryRecordKind::Item},
    {"node", MemoryRecordKind::Node},
}};
inline constexpr NameTable<MemoryHorizon, 4> kHorizonNames{{
    {"short_term", MemoryHorizon::ShortTerm},
    {"weekly", MemoryHorizon::Weekly},
    {"long_term", MemoryHorizon::LongTerm},
    {"goal", MemoryHorizon::Goal},
}};
inline constexpr NameTable<MemoryValueKind, 4> kValueKindNames{{
    {"episode", MemoryValueKind::Episode},
    {"turn", MemoryValueKind::Turn},
    {"fact", MemoryValueKind::Fact},
    {"summary", MemoryValueKind::Summary},
}};
inline constexpr NameTable<MemoryIngestSourceKind, 2> kIngestSourceKindNames{{
    {"file", MemoryIngestSourceKind::File},
    {"folder", MemoryIngestSourceKind::Folder},
}};
inline constexpr NameTable<MemoryIngestDecisionSource, 2> kIngestDecisionSourceNames{{
    {"model", MemoryIngestDecisionSource::Model},
    {"manual_target", MemoryIngestDecisionSource::ManualTarget},
}};
inline constexpr NameTable<MemoryIngestDomainId, 8> kIngestDomainIdNames{{
    {"project", MemoryIngestDomainId::Project},
    {"preference", MemoryIngestDomainId::Preference},
    {"relationship", MemoryIngestDomainId::Relationship},
    {"health", MemoryIngestDomainId::Health},
    {"travel", MemoryIngestDomainId::Travel},
    {"technical", MemoryIngestDomainId::Technical},
    {"general_resource", MemoryIngestDomainId::GeneralResource},
    {"inbox", MemoryIngestDomainId::Inbox},
}};
inline constexpr NameTable<MemoryIngestCandidateSource, 2> kIngestCandidateSourceNames{{
    {"hybrid_search", MemoryIngestCandidateSource::HybridSearch},
    {"recent_memory", MemoryIngestCandidateSource::RecentMemory},
}};
inline constexpr NameTable<MemoryMountMode, 2> kMountModeNames{{
    {"read_only", MemoryMountMode::ReadOnly},
    {"read_write", MemoryMountMode::ReadWrite},
}};
inline constexpr NameTable<MemoryRepoKind, 3> kRepoKindNames{{
    {"zentova_wiki", MemoryRepoKind::ZentovaWiki},
    {"generic_markdown_repo", MemoryRepoKind::GenericMarkdownRepo},
    {"openclaw_workspace", MemoryRepoKind::OpenclawWorkspace},
}};

template <class E, std::size_t N>
constexpr std::string_view name_in(const NameTable<E, N>& table, E value) {
  for (const auto& [name, v] : table) {
    if (v == value) return name;
  }
  return {};
}
template <class E, std::size_t N>
constexpr std::optional<E> value_in(const NameTable<E, N>& table, std::string_view name) {
  for (const auto& [n, v] : table) {
    if (n == name) return v;
  }
  return std::nullopt;
}

constexpr std::string_view name_of(MemoryEntityKind v) { return name_in(kEntityKindNames, v); }
constexpr std::string_view name_of(MemoryKnowledgeSection v) {
  return name_in(kKnowledgeSectionNames, v);
}
constexpr std::string_view name_of(MemoryRecordKind v) { return name_in(kRecordKindNames, v); }
constexpr std::string_view name_of(MemoryHorizon v) { return name_in(kHorizonNames, v); }
constexpr std::string_view name_of(MemoryValueKind v) { return name_in(kValueKindNames, v); }
constexpr std::string_view name_of(MemoryIngestSourceKind v) {
  return name_in(kIngestSourceKindNames, v);
}
constexpr std::string_view name_of(MemoryIngestDecisionSource v) {
  return name_in(kIngestDecisionSourceNames, v);
}
constexpr std::string_view name_of(MemoryIngestDomainId v) {
  return name_in(kIngestDomainIdNames, v);
}
constexpr std::string_view name_of(MemoryIngestCandidateSource v) {
  return name_in(kIngestCandidateSourceNames, v);
}
constexpr std::string_view name_of(MemoryMountMode v) { return name_in(kMountModeNames, v); }
constexpr std::string_view name_of(MemoryRepoKind v) { return name_in(kRepoKindNames, v); }

// The section a page of this kind falls in when its front matter names none.
constexpr MemoryKnowledgeSection default_knowledge_section(MemoryEntityKind kind) {
  switch (kind) {
    case MemoryEntityKind::Project:
    case MemoryEntityKind::Goal:
      return MemoryKnowledgeSection::Projects;
    case MemoryEntityKind::Meeting:
    case MemoryEntityKind::Event:
    case MemoryEntityKind::Product:
    case MemoryEntityKind::Concept:
    case MemoryEntityKind::Note:
      return MemoryKnowledgeSection::Resources;
    default:
      return MemoryKnowledgeSection::Areas;
  }
}

}  // namespace zentova::memory
