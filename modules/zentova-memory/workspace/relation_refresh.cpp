#include "modules/zentova-memory/workspace/relation_refresh.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/text/text.hpp"

namespace zentova::memory {
namespace {

std::string strip_md(std::string text) {
  while (text.size() >= 3 && text.compare(text.size() - 3, 3, ".md") == 0)
    text.resize(text.size() - 3);
  return text;
}

// The lower-cased names relation targets find a page by.
void add_name_keys(const WikiPage& page, std::unordered_set<std::string>& keys) {
  keys.insert(core::unicode_lower(page.id));
  keys.insert(core::unicode_lower(page.slug));
  keys.insert(core::unicode_lower(page.title));
  keys.insert(strip_md(core::unicode_lower(page.relative_path)));
}

bool same_target(const std::string* a, const std::string* b) {
  return a == nullptr ? b == nullptr : b != nullptr && *a == *b;
}

// What the changed pages (their old and new forms) can alter in the lookups.
struct Reach {
  std::unordered_set<std::string> names;              // lower-cased names leading elsewhere now
  std::unordered_set<std::string> ids;                // ids whose title, kind or last page changed
  std::unordered_set<std::string> touched_ids;        // ids of changed pages, old and new
  std::unordered_set<std::uint64_t> candidate_terms;  // terms of candidates that changed
  std::vector<std::string> new_terms;                 // of those, the ones not candidates before
};

Reach reach_of_changes(const std::vector<WikiPage>& pages, const std::vector<std::size_t>& previous,
                       const std::vector<std::size_t>& replaces,
                       const std::vector<WikiPage>& before, const RelationLookups& before_lookups,
                       const RelationLookups& lookups) {
  Reach reach;
  std::vector<char> kept_before(before.size(), 0);
  for (const auto p : previous)
    if (p != kNoPreviousPage) kept_before[p] = 1;
  std::vector<const WikiPage*> old_forms;
  std::vector<const WikiPage*> new_forms;
  std::vector<char> replaced(before.size(), 0);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (previous[i] != kNoPreviousPage) continue;
    new_forms.push_back(&pages[i]);
    if (replaces[i] != kNoPreviousPage) replaced[replaces[i]] = 1;
  }
  for (std::size_t p = 0; p < before.size(); ++p)
    if (!kept_before[p]) old_forms.push_back(&before[p]);

  std::unordered_set<std::string> keys;
  for (const auto* forms : {&old_forms, &new_forms}) {
    for (const WikiPage* page : *forms) {
      add_name_keys(*page, keys);
      reach.touched_ids.insert(page->id);
    }
  }
  for (const auto& key : keys) {
    if (!same_target(before_lookups.page_id_named(key), lookups.page_id_named(key)))
      reach.names.insert(key);
  }
  for (const auto& id : reach.touched_ids) {
    if (!same_target(before_lookups.title_of(id), lookups.title_of(id)) ||
        before_lookups.kind_of(id) != lookups.kind_of(id)) {
      reach.ids.insert(id);
    }
  }
  if (lookups.same_candidates(before_lookups)) return reach;
  // A candidate rewritten in place with the same names and kind keeps its place among the
  // others; every other changed page's candidate (old or new form) may move what it names.
  std::vector<MentionCandidate> changed;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (previous[i] != kNoPreviousPage) continue;
    auto now = mention_candidate(pages[i]);
    if (replaces[i] != kNoPreviousPage) {
      auto then = mention_candidate(before[replaces[i]]);
      if (now == then) continue;
      if (then) changed.push_back(std::move(*then));
    }
    if (now) changed.push_back(std::move(*now));
  }
  for (std::size_t p = 0; p < before.size(); ++p) {
    if (kept_before[p] || replaced[p]) continue;
    if (auto then = mention_candidate(before[p])) changed.push_back(std::move(*then));
  }
  std::unordered_set<std::string> before_terms;
  for (const auto& c : before_lookups.candidates())
    before_terms.insert(c.terms.begin(), c.terms.end());
  std::unordered_set<std::string> seen_new;
  for (const auto& c : changed) {
    for (const auto& term : c.terms) {
      reach.candidate_terms.insert(mention_term_hash(term));
      if (!before_terms.contains(term) && seen_new.insert(term).second)
        reach.new_terms.push_back(term);
    }
  }
  return reach;
}

bool reached(const WikiPage& page, const PageFileCache::Entry& entry, const Reach& reach) {
  if (reach.touched_ids.contains(page.id)) return true;
  if (!reach.names.empty()) {
    // Targets looked up by name: those parsed without a page id.
    for (std::size_t j = 0; j < entry.marks.parsed && j < page.relations.size(); ++j) {
      const auto& r = page.relations[j];
      const bool looked_up = !r.target_page_id || (entry.marks.filled[j] & 1) != 0;
      if (looked_up && reach.names.contains(core::unicode_lower(r.target))) return true;
    }
  }
  if (!reach.ids.empty()) {
    for (const auto& r : page.relations) {
      if (r.target_page_id && reach.ids.contains(*r.target_page_id)) return true;
    }
  }
  if (!reach.candidate_terms.empty()) {
    for (const auto hash : entry.mention_terms)
      if (reach.candidate_terms.contains(hash)) return true;
  }
  return false;
}

}  // namespace

std::vector<MemoryRelation> parsed_relations(const WikiPage& resolved,
                                             const ResolutionMarks& marks) {
  std::vector<MemoryRelation> out(
      resolved.relations.begin(),
      resolved.relations.begin() + std::min<std::size_t>(marks.parsed, resolved.relations.size()));
  for (std::size_t j = 0; j < out.size(); ++j) {
    const std::uint8_t filled = marks.filled[j];
    if (filled & 1) out[j].target_page_id.reset();
    if (filled & 2) out[j].target_title.reset();
    if (filled & 4) out[j].relation = "references";
  }
  return out;
}

RefreshedResolution resolve_changed_pages(std::vector<WikiPage> pages,
                                          const std::vector<std::size_t>& previous,
                                          const std::vector<std::size_t>& replaces,
                                          const std::vector<const PageFileCache::Entry*>& entries,
                                          const std::vector<WikiPage>* before,
                                          std::shared_ptr<const RelationLookups> before_lookups) {
  RefreshedResolution out;
  const std::size_t n = pages.size();
  // Files rewritten in place with the same names, kind and aliases leave every lookup as it was.
  bool same_lookups = before != nullptr && before_lookups != nullptr && before->size() == n;
  for (std::size_t i = 0; i < n && same_lookups; ++i) {
    if (previous[i] == i) continue;
    if (previous[i] != kNoPreviousPage || replaces[i] != i) {
      same_lookups = false;
      break;
    }
    const WikiPage& now = pages[i];
    const WikiPage& then = (*before)[i];
    same_lookups = now.id == then.id && now.slug == then.slug && now.title == then.title &&
                   now.relative_path == then.relative_path && now.entity_kind == then.entity_kind &&
                   now.aliases == then.aliases;
  }
  auto lookups = same_lookups
                     ? before_lookups
                     : std::make_shared<const RelationLookups>(pages, before_lookups.get());
  out.unchanged_from.assign(n, kNoPreviousPage);
  std::vector<char> marked(n, 1);
  if (before != nullptr && before_lookups != nullptr) {
    const Reach reach =
        reach_of_changes(pages, previous, replaces, *before, *before_lookups, *lookups);
    std::vector<char> kept(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
      if (previous[i] == kNoPreviousPage) continue;
      kept[i] = 1;
      marked[i] = reached(pages[i], *entries[i], reach);
    }
    if (!reach.new_terms.empty()) {
      std::vector<char> unmarked(n, 0);
      for (std::size_t i = 0; i < n; ++i) unmarked[i] = kept[i] && !marked[i];
      const auto mentioning = pages_mentioning(pages, unmarked, reach.new_terms);
      for (std::size_t i = 0; i < n; ++i) marked[i] |= mentioning[i];
    }
    // Pages sharing an id are resolved together.
    std::unordered_set<std::string> marked_ids;
    for (std::size_t i = 0; i < n; ++i)
      if (marked[i]) marked_ids.insert(pages[i].id);
    for (std::size_t i = 0; i < n; ++i)
      if (!marked[i] && marked_ids.contains(pages[i].id)) marked[i] = 1;
    for (std::size_t i = 0; i < n; ++i)
      if (kept[i] && !marked[i]) out.unchanged_from[i] = previous[i];
  }
  // Pages kept but reached go back to their relations as parsed; they stay the same page when
  // they resolve to what they held.
  std::vector<std::pair<std::size_t, std::vector<MemoryRelation>>> held;
  for (std::size_t i = 0; i < n; ++i) {
    if (!marked[i] || previous[i] == kNoPreviousPage || before == nullptr) continue;
    auto parsed = parsed_relations(pages[i], entries[i]->marks);
    held.emplace_back(i, std::move(pages[i].relations));
    pages[i].relations = std::move(parsed);
  }
  // What each page held before resolution: 1 a target page id, 2 a target title, 4 a link's
  // "references" type.
  std::vector<std::vector<std::uint8_t>> had(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    for (const auto& r : pages[i].relations) {
      had[i].push_back(
          static_cast<std::uint8_t>((r.target_page_id ? 1 : 0) | (r.target_title ? 2 : 0) |
                                    (r.derived && r.relation == "references" ? 4 : 0)));
    }
  }
  resolve_marked_relations(pages, *lookups, marked, &out.mention_terms);
  out.marks.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    ResolutionMarks& marks = out.marks[i];
    marks.parsed = static_cast<std::uint32_t>(had[i].size());
    marks.filled.reserve(had[i].size());
    for (std::size_t j = 0; j < had[i].size(); ++j) {
      const auto& r = pages[i].relations[j];
      marks.filled.push_back(
          static_cast<std::uint8_t>(((had[i][j] & 1) == 0 && r.target_page_id ? 1 : 0) |
                                    ((had[i][j] & 2) == 0 && r.target_title ? 2 : 0) |
                                    ((had[i][j] & 4) != 0 && r.relation != "references" ? 4 : 0)));
    }
  }
  for (auto& [i, relations] : held) {
    if (pages[i].relations == relations) out.unchanged_from[i] = previous[i];
  }
  out.pages = std::move(pages);
  out.resolved = std::move(marked);
  out.lookups = std::move(lookups);
  return out;
}

}  // namespace zentova::memory
