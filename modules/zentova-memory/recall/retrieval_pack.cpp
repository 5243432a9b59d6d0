#include "modules/zentova-memory/recall/retrieval_pack.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/text/text.hpp"
#include "modules/zentova-memory/recall/brief_builder.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "modules/zentova-memory/search/query_matching.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {
namespace {

using Clock = std::chrono::system_clock;

bool is_before(const std::optional<std::string>& date, Clock::time_point now) {
  if (!date) return false;
  const auto at = read_memory_date(*date);
  return at && *at < now;
}
bool is_after(const std::optional<std::string>& date, Clock::time_point now) {
  if (!date) return false;
  const auto at = read_memory_date(*date);
  return at && *at > now;
}

bool present_and_not_blank(const std::optional<std::string>& text) {
  return text && !core::is_blank(*text);
}

// The page id a relation points at: its resolved id, else a target text that is a page id.
const std::string* target_key(const MemoryRelation& relation) {
  if (relation.target_page_id) return &*relation.target_page_id;
  if (relation.target.find("::") != std::string::npos) return &relation.target;
  return nullptr;
}

// What a relation of a page offers the graph context once its page is known to be live.
struct RelationView {
  bool usable = false;
  bool repair = false;
  bool substance = false;
  const std::string* key = nullptr;
};

RelationView view_relation(const WikiPage& page, const MemoryRelation& relation,
                           RelationNameTest& is_repair, Clock::time_point now) {
  RelationView view;
  if (relation.relation == "child_of") return view;
  const std::string& pointed = relation.target_page_id ? *relation.target_page_id : relation.target;
  if (pointed == page.id) return view;
  view.repair = is_repair(relation.relation);
  if (view.repair && (present_and_not_blank(relation.resolved_at) ||
                      is_before(relation.valid_until, now) || is_after(relation.valid_from, now)))
    return view;
  view.usable = true;
  view.key = target_key(relation);
  view.substance = present_and_not_blank(relation.context) ||
                   present_and_not_blank(relation.evidence) || relation.confidence.has_value() ||
                   relation.valid_from.has_value() || relation.valid_until.has_value() ||
                   relation.resolved_at.has_value() || relation.source_confidence.has_value() ||
                   relation.user_correction || relation.derived_inference || view.repair;
  return view;
}

struct FoundEdge {
  MemoryGraphContextEdge edge;
  bool repair = false;
};

}  // namespace

MemoryGraphContextEdge memory_graph_context_edge(const WikiPage& page,
                                                 const MemoryRelation& relation,
                                                 const WikiPage* target) {
  MemoryGraphContextEdge edge;
  edge.source_page_id = page.id;
  edge.source_title = page.title;
  edge.relation = relation.relation;
  if (const std::string* key = target_key(relation)) edge.target_page_id = *key;
  if (relation.target_title) {
    edge.target_title = relation.target_title;
  } else if (target && edge.target_page_id) {
    edge.target_title = target->title;
  }
  edge.context = relation.context;
  edge.valid_from = relation.valid_from;
  edge.valid_until = relation.valid_until;
  edge.resolved_at = relation.resolved_at;
  edge.evidence = relation.evidence;
  edge.source = relation.source;
  edge.updated_at = relation.updated_at;
  edge.confidence = relation.confidence;
  edge.source_confidence = relation.source_confidence;
  edge.user_correction = relation.user_correction;
  edge.derived_inference = relation.derived_inference;
  return edge;
}

std::vector<MemoryGraphContextEdge> build_retrieval_graph_context(
    const std::vector<WikiPage>& pages, const std::vector<MemorySearchResult>& hits,
    Clock::time_point now, std::size_t edge_limit) {
  if (hits.empty() || edge_limit == 0) return {};
  std::unordered_map<std::string_view, const WikiPage*> by_id;
  by_id.reserve(pages.size());
  for (const auto& page : pages) by_id[page.id] = &page;
  std::unordered_set<std::string_view> hit_ids;
  for (const auto& hit : hits) hit_ids.insert(hit.page.id);

  std::unordered_set<std::string> edge_keys;
  std::vector<FoundEdge> found;
  RelationNameTest is_repair(relation_is_repair_hint);
  const auto live = [&](const WikiPage& page) {
    return !page.archived && !is_before(page.expires_at, now);
  };
  const auto keep = [&](const WikiPage& page, const MemoryRelation& relation,
                        const RelationView& view) {
    std::string key =
        page.id + "::" + relation.relation + "::" + (view.key ? *view.key : relation.target);
    if (!edge_keys.insert(std::move(key)).second) return;
    const WikiPage* target = nullptr;
    if (view.key) {
      if (const auto it = by_id.find(*view.key); it != by_id.end()) target = it->second;
    }
    found.push_back({memory_graph_context_edge(page, relation, target), view.repair});
  };

  for (const auto& hit : hits) {
    const auto it = by_id.find(hit.page.id);
    if (it == by_id.end() || !live(*it->second)) continue;
    const WikiPage& page = *it->second;
    for (const auto& relation : page.relations) {
      const RelationView view = view_relation(page, relation, is_repair, now);
      if (!view.usable) continue;
      if ((view.key && hit_ids.count(*view.key) != 0) || view.substance) keep(page, relation, view);
    }
  }
  for (const auto& page : pages) {
    if (!live(page)) continue;
    for (const auto& relation : page.relations) {
      // Only relations into the hits count here: test that first, it rules out nearly all.
      const std::string* key = target_key(relation);
      if (key == nullptr || hit_ids.count(*key) == 0) continue;
      const RelationView view = view_relation(page, relation, is_repair, now);
      if (view.usable && view.substance) keep(page, relation, view);
    }
  }

  std::stable_sort(found.begin(), found.end(), [](const FoundEdge& a, const FoundEdge& b) {
    if (a.repair != b.repair) return a.repair;
    const auto& au = a.edge.updated_at;
    const auto& bu = b.edge.updated_at;
    if (au.has_value() != bu.has_value()) return au.has_value();
    if (au && *au != *bu) return *au > *bu;
    return a.edge.source_title < b.edge.source_title;
  });
  if (found.size() > edge_limit) found.resize(edge_limit);
  std::vector<MemoryGraphContextEdge> edges;
  edges.reserve(found.size());
  for (auto& f : found) edges.push_back(std::move(f.edge));
  return edges;
}

std::vector<MemoryRepairHint> build_retrieval_repair_hints(
    const std::vector<MemoryGraphContextEdge>& edges) {
  std::vector<MemoryRepairHint> hints;
  for (const auto& edge : edges) {
    if (!relation_is_repair_hint(edge.relation)) continue;
    std::string relation_words = edge.relation;
    std::replace(relation_words.begin(), relation_words.end(), '_', ' ');
    const std::string& target = edge.target_title     ? *edge.target_title
                                : edge.target_page_id ? *edge.target_page_id
                                                      : std::string("another memory");
    MemoryRepairHint hint;
    hint.source_page_id = edge.source_page_id;
    hint.source_title = edge.source_title;
    hint.relation = edge.relation;
    hint.hint = edge.source_title + " " + relation_words + " " + target +
                "; prefer this lifecycle edge when deciding current truth.";
    hint.target_page_id = edge.target_page_id;
    hint.target_title = edge.target_title;
    hint.evidence = edge.evidence;
    hint.valid_from = edge.valid_from;
    hint.valid_until = edge.valid_until;
    hint.resolved_at = edge.resolved_at;
    hint.source = edge.source;
    hint.user_correction = edge.user_correction;
    hint.derived_inference = edge.derived_inference;
    hints.push_back(std::move(hint));
  }
  return hints;
}

Result<MemoryRetrievalPack, MemoryError> retrieval_pack(const MemoryWorkspace& workspace,
                                                        std::string_view question,
                                                        const MemoryRetrievalOptions& options) {
  auto snapshot = current_search_snapshot(workspace);
  if (!snapshot) return fail(std::move(snapshot.error()));
  const SearchCorpus& corpus = **snapshot;

  MemoryRetrievalPack pack;
  pack.query_frame =
      build_memory_query_frame(question, corpus.pages(), corpus.relation_vocabulary());
  pack.brief = build_brief_from_corpus(corpus, pack.query_frame, options.brief_max_entries,
                                       options.brief_max_chars, Clock::now());

  auto results = search_memory(workspace, question, options.limit);
  if (!results) return fail(std::move(results.error()));
  pack.results = std::move(*results);

  pack.graph_context = build_retrieval_graph_context(corpus.pages(), pack.results, Clock::now(),
                                                     options.graph_edge_limit);
  pack.repair_hints = build_retrieval_repair_hints(pack.graph_context);
  pack.generated_at = core::rfc3339_utc(Clock::now(), core::kRfc3339AutoOffset);
  pack.limit = options.limit;
  return pack;
}

}  // namespace zentova::memory
