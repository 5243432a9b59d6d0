#pragma once

// The records of a memory page: the front matter as stored, its sub-records, and the page as the
// workspace holds it after loading.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "modules/zentova-memory/model/enums.hpp"

namespace zentova::memory {

// Milliseconds can be written up to 2^128 - 1; the value is kept exactly.
using Uint128 = unsigned __int128;

struct MemoryRelation {
  std::string relation;
  std::string target;
  std::optional<std::string> target_page_id;
  std::optional<std::string> target_title;
  bool derived = false;
  std::optional<std::string> context;
  std::optional<std::string> polarity;
  std::optional<std::string> strength;
  std::optional<std::uint8_t> confidence;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<std::string> resolved_at;
  std::optional<std::uint8_t> source_confidence;
  bool user_correction = false;
  bool derived_inference = false;
  std::optional<std::string> evidence;
  std::optional<std::string> source;
  std::optional<std::string> updated_at;

  bool operator==(const MemoryRelation&) const = default;
};

struct MemoryValue {
  std::string id;
  MemoryValueKind kind = MemoryValueKind::Episode;
  std::string key;
  std::string summary;
  std::string text;
  std::optional<std::string> source;
  std::uint32_t ordinal = 0;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;

  bool operator==(const MemoryValue&) const = default;
};

struct TimelineEntry {
  std::string at;
  std::string summary;
  std::vector<std::string> related_page_ids;
  std::vector<std::string> related_people;
  std::vector<std::string> related_places;

  bool operator==(const TimelineEntry&) const = default;
};

struct MemoryFact {
  std::string label;
  std::string value;
  std::optional<std::string> source;

  bool operator==(const MemoryFact&) const = default;
};

struct MemoryIngestFit {
  std::string area;
  std::string category;
  std::uint8_t confidence = 0;
  std::string reason;
  std::vector<std::string> matched_terms;

  bool operator==(const MemoryIngestFit&) const = default;
};

struct MemoryIngestMetadata {
  std::string source_path;
  MemoryIngestSourceKind source_kind = MemoryIngestSourceKind::File;
  MemoryIngestDecisionSource decision_source = MemoryIngestDecisionSource::Model;
  std::optional<MemoryIngestDomainId> domain_id;
  std::optional<std::string> source_modified_at;
  std::string indexed_at;
  std::string destination_folder_path;
  MemoryKnowledgeSection destination_knowledge_section = MemoryKnowledgeSection::Resources;
  std::vector<std::string> destination_tags;
  MemoryEntityKind entity_kind = MemoryEntityKind::Note;
  std::vector<std::string> semantic_terms;
  Uint128 duration_ms = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t sampled_chars = 0;
  std::uint64_t total_chars = 0;
  std::uint64_t sampled_pages = 0;
  std::uint64_t total_pages = 0;
  std::uint8_t sample_coverage_percent = 0;
  MemoryIngestFit fit;

  bool operator==(const MemoryIngestMetadata&) const = default;
};

// A candidate page's value and relation as the ingest prompts show them.
struct MemoryIngestCandidateValueInput {
  MemoryValueKind kind = MemoryValueKind::Episode;
  std::string key;
  std::string summary;
  std::string text;
};

struct MemoryIngestCandidateRelationInput {
  std::string relation;
  std::optional<std::string> target_page_id;
  std::optional<std::string> target_title;
  std::optional<std::string> context;
  std::optional<std::uint8_t> confidence;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<std::string> resolved_at;
  std::optional<std::uint8_t> source_confidence;
  bool user_correction = false;
  bool derived_inference = false;
  std::optional<std::string> evidence;
  std::optional<std::string> source;
};

// The front matter exactly as stored in a page file (keys in this order).
struct WikiFrontmatter {
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> slug;
  MemoryEntityKind entity_kind = MemoryEntityKind::Note;
  MemoryRecordKind record_kind = MemoryRecordKind::Item;
  MemoryHorizon horizon = MemoryHorizon::LongTerm;
  std::optional<MemoryKnowledgeSection> knowledge_section;
  std::string area;
  std::string category;
  std::string importance;
  std::optional<std::string> source;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::string summary;
  std::vector<MemoryFact> facts;
  std::vector<MemoryValue> values;
  std::vector<MemoryRelation> relations;
  std::vector<TimelineEntry> timeline;
  std::optional<MemoryIngestMetadata> ingest;
  bool archived = false;
  std::optional<std::string> relevant_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> created_at;
  std::optional<std::string> updated_at;
  std::uint32_t access_count = 0;

  bool operator==(const WikiFrontmatter&) const = default;
};

// A page as the workspace holds it after loading, fallbacks resolved.
struct WikiPage {
  std::string id;
  std::string title;
  std::string slug;
  std::string mount_id;
  std::string mount_name;
  MemoryRepoKind repo_kind = MemoryRepoKind::ZentovaWiki;
  bool writable = false;
  std::string relative_path;  // below the mount root, "/"-separated, shown as text
  std::string body;
  std::string excerpt;
  std::string summary;
  MemoryEntityKind entity_kind = MemoryEntityKind::Note;
  MemoryRecordKind record_kind = MemoryRecordKind::Item;
  MemoryHorizon horizon = MemoryHorizon::LongTerm;
  MemoryKnowledgeSection knowledge_section = MemoryKnowledgeSection::Resources;
  std::string area;
  std::string category;
  std::string importance;
  std::vector<std::string> aliases;
  std::vector<std::string> tags;
  std::vector<MemoryFact> facts;
  std::vector<MemoryValue> values;
  std::vector<MemoryRelation> relations;
  std::vector<TimelineEntry> timeline;
  std::optional<MemoryIngestMetadata> ingest;
  bool archived = false;
  std::optional<std::string> relevant_at;
  std::optional<std::string> expires_at;
  std::string created_at;
  std::string updated_at;
  std::uint32_t access_count = 0;

  // Where the file really is, never serialised: the position of its mount among the effective
  // mounts and its path below the mount root exactly as the file system named it. The shown
  // `relative_path` can't serve (invalid UTF-8 replaced, "\" turned into "/"), nor can the mount
  // id (two mounts may share one).
  std::size_t mount_index = 0;
  std::filesystem::path raw_relative_path;

  bool operator==(const WikiPage&) const = default;
};

}  // namespace zentova::memory
