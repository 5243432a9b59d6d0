#pragma once

// Relation resolution after a reload that changed some pages. A page's resolved relations depend
// on the page itself and, of the other pages, only on: the page id each lower-cased name leads
// to (its unresolved targets), the title and kind of each id it points to, the search text of the
// last page sharing its id, and the mention candidates whose terms its mention text holds (their
// order included). Pages none of which changed keep their relations as resolved before; the
// others are resolved again against lookups over the new list.

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"
#include "modules/zentova-memory/model/relation_resolution.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {

struct RefreshedResolution {
  std::vector<WikiPage> pages;  // resolved
  std::vector<char> resolved;   // pages resolved now
  // For the pages resolved now: the hashes of the candidate terms their mention texts hold, and
  // what resolution filled in.
  std::vector<std::vector<std::uint64_t>> mention_terms;
  std::vector<ResolutionMarks> marks;
  std::shared_ptr<const RelationLookups> lookups;  // over `pages`
  // Per page: its position in `before` when it is the same page in every field.
  std::vector<std::size_t> unchanged_from;
};

// `pages`: the new list, where a page with a `previous` position is a copy of before[previous]
// as resolved there, and every other page holds its relations as parsed (`replaces`: the
// position in `before` of the page its file held, if any). For a kept page, `entries[i]` holds
// its resolution marks and mention terms. Without `before` or `before_lookups` every page is
// resolved.
RefreshedResolution resolve_changed_pages(std::vector<WikiPage> pages,
                                          const std::vector<std::size_t>& previous,
                                          const std::vector<std::size_t>& replaces,
                                          const std::vector<const PageFileCache::Entry*>& entries,
                                          const std::vector<WikiPage>* before,
                                          std::shared_ptr<const RelationLookups> before_lookups);

// The relations of a resolved page as they were parsed, by its marks.
std::vector<MemoryRelation> parsed_relations(const WikiPage& resolved,
                                             const ResolutionMarks& marks);

}  // namespace zentova::memory
