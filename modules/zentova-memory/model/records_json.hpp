#pragma once

// JSON forms of the memory records: every key always written in declaration order, null for an
// absent optional value, enumerations as their names.

#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// The text, or null.
core::OrderedJson optional_text(const std::optional<std::string>& text);

core::OrderedJson to_ordered_json(const MemoryRelation& relation);
core::OrderedJson to_ordered_json(const MemoryValue& value);
core::OrderedJson to_ordered_json(const TimelineEntry& entry);
core::OrderedJson to_ordered_json(const MemoryFact& fact);
core::OrderedJson to_ordered_json(const MemoryIngestFit& fit);

core::OrderedJson to_ordered_json(const MemoryIngestCandidateValueInput& value);
core::OrderedJson to_ordered_json(const MemoryIngestCandidateRelationInput& relation);

// A relation as a link of its page: the resolved target page id when there is one, else the
// target as written, and the relation name.
struct RelationLink {
  std::string target;
  std::string relation;
  bool operator==(const RelationLink&) const = default;
};
RelationLink relation_link(const MemoryRelation& relation);

// A JSON value holds integers of at most 64 bits: a `durationMs` beyond that fails with
// "number out of range".
Result<core::OrderedJson, std::string> to_ordered_json(const MemoryIngestMetadata& ingest);

// The text of the ingest block (compact with indent < 0), which carries any `durationMs`.
std::string ingest_json_text(const MemoryIngestMetadata& ingest, int indent = -1);

// The ingest block for a larger record: a `durationMs` beyond 64 bits travels as a marked
// string that `dump_memory_json` writes back as its digits, so the text writers never fail.
core::OrderedJson ingest_json_for_text(const MemoryIngestMetadata& ingest);
// core::dump_json plus the marked counts put back as plain integers.
std::string dump_memory_json(const core::OrderedJson& value, int indent = -1);

// Readers of the two enumerations the window and the compiler send ("unknown variant ..." or
// "invalid type: ..., expected ...").
Result<MemoryIngestSourceKind, std::string> read_ingest_source_kind(const core::Json& value);
Result<MemoryIngestDomainId, std::string> read_ingest_domain_id(const core::Json& value);

}  // namespace zentova::memory
