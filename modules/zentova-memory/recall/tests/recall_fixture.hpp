#pragma once

// Pages and relations built in memory for the recall tests.

#include <chrono>
#include <optional>
#include <string>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory::test {

// A fixed "now" for the time tests: 2026-06-15T12:00:00Z.
inline std::chrono::system_clock::time_point fixed_now() {
  return *core::parse_rfc3339("2026-06-15T12:00:00Z");
}

// A live page that scores nothing: no importance, long-term concept outside the projects
// section, no values, no relations.
inline WikiPage bare_page(std::string id, std::string title) {
  WikiPage p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.summary = p.title + " summary.";
  p.excerpt = p.title + " excerpt.";
  p.entity_kind = MemoryEntityKind::Concept;
  p.knowledge_section = MemoryKnowledgeSection::Resources;
  p.horizon = MemoryHorizon::LongTerm;
  p.area = "general";
  p.category = "general";
  p.updated_at = "2026-01-01T00:00:00+00:00";
  p.created_at = p.updated_at;
  return p;
}

// A page that enters the brief with 20 points ("medium importance").
inline WikiPage medium_page(std::string id, std::string title) {
  WikiPage p = bare_page(std::move(id), std::move(title));
  p.importance = "medium";
  return p;
}

inline MemoryRelation link(std::string relation, std::string target,
                           std::optional<std::string> target_page_id = std::nullopt) {
  MemoryRelation r;
  r.relation = std::move(relation);
  r.target = std::move(target);
  r.target_page_id = std::move(target_page_id);
  return r;
}

inline MemoryValue value(std::string summary) {
  MemoryValue v;
  v.key = "k";
  v.summary = std::move(summary);
  v.text = v.summary;
  return v;
}

}  // namespace zentova::memory::test
