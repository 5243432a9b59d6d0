#pragma once

// The flat texts by which a page is searched and recognised: its searchable text, the texts of
// its values and relations, and its entity terms (the names a mention of it may use).

#include <string>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// Twelve lines (title, summary, body, area, category, tags, aliases, facts, values, relations,
// timeline summaries, ingest semantic terms), lower-cased as a whole.
std::string searchable_page_text(const WikiPage& page);
// key, summary and text joined with blanks.
std::string memory_value_search_text(const MemoryValue& value);
std::string memory_relation_search_text(const MemoryRelation& relation);

// The title, the slug with "-" made blanks, then the aliases; each trimmed and lower-cased,
// kept when at least 3 bytes long and new.
std::vector<std::string> entity_terms(const WikiPage& page);
void push_entity_term(std::vector<std::string>& terms, std::string_view candidate);

}  // namespace zentova::memory
