#pragma once

#include <string>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory::test {

// A front matter carrying `text` (and variations of it) in every kind of text field.
inline WikiFrontmatter frontmatter_carrying(const std::string& text) {
  WikiFrontmatter f;
  f.id = text;
  f.title = text + "x";
  f.slug = std::nullopt;
  f.area = text;
  f.category = "x" + text;
  f.importance = text;
  f.source = text;
  f.aliases = {text, text + "\n", ""};
  f.tags = {text};
  f.summary = text;
  f.facts = {{text, text + text, text}};
  MemoryValue v;
  v.id = text;
  v.key = text;
  v.summary = text;
  v.text = text + "\n\n";
  v.source = text;
  v.created_at = text;
  f.values = {v};
  MemoryRelation r;
  r.relation = text;
  r.target = text;
  r.target_title = text;
  r.context = " " + text;
  r.evidence = text;
  f.relations = {r};
  f.timeline = {{text, text, {text}, {text, text}, {}}};
  MemoryIngestMetadata ingest;
  ingest.source_path = text;
  ingest.source_modified_at = text;
  ingest.destination_tags = {text};
  ingest.fit.reason = text;
  ingest.fit.matched_terms = {text};
  f.ingest = ingest;
  f.relevant_at = text;
  return f;
}

}  // namespace zentova::memory::test
