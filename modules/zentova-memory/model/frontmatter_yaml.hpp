#pragma once

// Front matter and its sub-records in YAML. Reading is lenient about what is missing (defaults)
// or unknown (skipped) and strict about what is present: a wrong shape, an unknown enumeration
// value, an out-of-range number or a repeated key fails with a cause that names it and its
// position. Writing puts every key in declaration order and reads back as the same record.

#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/yaml_document.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// Reads the YAML text of a front matter block. A block without content gives the default
// record. The error is the reader's cause, e.g. "duplicate field `title` at line 2 column 1".
Result<WikiFrontmatter, std::string> read_frontmatter_yaml(std::string_view yaml);

// Reads one record from a node on its own.
Result<MemoryRelation, std::string> read_memory_relation(const core::YamlNode& node);
Result<MemoryValue, std::string> read_memory_value(const core::YamlNode& node);
Result<TimelineEntry, std::string> read_timeline_entry(const core::YamlNode& node);
Result<MemoryFact, std::string> read_memory_fact(const core::YamlNode& node);
Result<MemoryIngestMetadata, std::string> read_ingest_metadata(const core::YamlNode& node);

core::YamlOut to_yaml(const MemoryRelation& relation);
core::YamlOut to_yaml(const MemoryValue& value);
core::YamlOut to_yaml(const TimelineEntry& entry);
core::YamlOut to_yaml(const MemoryFact& fact);
core::YamlOut to_yaml(const MemoryIngestFit& fit);
core::YamlOut to_yaml(const MemoryIngestMetadata& ingest);
core::YamlOut to_yaml(const WikiFrontmatter& frontmatter);

// The YAML text of a front matter (without the delimiter lines).
std::string write_frontmatter_yaml(const WikiFrontmatter& frontmatter);

// Decimal text of a 128-bit count.
std::string u128_to_string(Uint128 value);

}  // namespace zentova::memory
