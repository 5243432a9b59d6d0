#include "modules/zentova-memory/search/hybrid_fusion.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "core/text/text.hpp"
#include "modules/zentova-memory/embedding/vector_math.hpp"
#include "modules/zentova-memory/search/lexical_search.hpp"

namespace zentova::memory {

namespace {

// The first `count` characters of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen)
    core::decode_utf8_at(text, pos);
  return std::string(text.substr(0, pos));
}

// Greater first; values that do not compare are equal.
bool score_before(double a, double b) { return a > b; }

}  // namespace

std::vector<MemorySearchResult> semantic_results_from_index(const MemoryEmbeddingIndex& index,
                                                            const PageLookup& page_of,
                                                            const std::vector<float>& query,
                                                            std::size_t top_k) {
  std::vector<MemorySearchResult> out;
  if (query.empty() || index.dimension == 0) return out;
  const double query_norm = dot_f32(query.data(), query.data(), query.size());
  if (query_norm == 0) return out;
  for (const auto& entry : index.entries) {
    if (entry.vector.size() != query.size()) continue;
    const WikiPage* page = page_of(entry.page_id);
    if (page == nullptr || page->archived) continue;
    const double entry_norm = dot_f32(entry.vector.data(), entry.vector.data(), query.size());
    if (entry_norm == 0) continue;
    const double similarity = dot_f32(entry.vector.data(), query.data(), query.size()) /
                              (std::sqrt(entry_norm) * std::sqrt(query_norm));
    if (!(similarity >= kSemanticSimilarityFloor)) continue;
    MemorySearchResult hit;
    hit.page = WikiPageSummary::from(*page);
    hit.score = similarity;
    hit.matched_on = {"local_embeddings"};
    hit.signals.push_back(MemorySearchSignal::make(
        "local_embedding",
        fmt::format("local vector similarity {:.3f} via {}", similarity, index.model_id),
        similarity));
    const auto summary = core::trim_view(page->summary);
    hit.excerpt = first_chars(summary.empty() ? core::trim_view(page->body) : summary, 220);
    out.push_back(std::move(hit));
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (score_before(a.score, b.score)) return true;
    if (score_before(b.score, a.score)) return false;
    if (a.page.title != b.page.title) return a.page.title < b.page.title;
    return a.page.id < b.page.id;
  });
  if (out.size() > top_k) out.resize(top_k);
  return out;
}

std::vector<MemorySearchResult> semantic_results_from_index(const MemoryEmbeddingIndex& index,
                                                            const std::vector<WikiPage>& pages,
                                                            const std::vector<float>& query,
                                                            std::size_t top_k) {
  std::unordered_map<std::string_view, const WikiPage*> by_id;
  by_id.reserve(pages.size());
  for (const auto& page : pages) by_id.insert_or_assign(page.id, &page);
  return semantic_results_from_index(
      index,
      [&](std::string_view id) -> const WikiPage* {
        const auto found = by_id.find(id);
        return found == by_id.end() ? nullptr : found->second;
      },
      query, top_k);
}

std::string semantic_group_for_result(std::string_view area) { return result_area_group(area); }

std::vector<MemorySearchResult> fuse_hybrid_results(std::vector<MemorySearchResult> lexical,
                                                    std::vector<MemorySearchResult> semantic,
                                                    std::size_t limit) {
  if (semantic.empty()) {
    if (lexical.size() > limit) lexical.resize(limit);
    return lexical;
  }
  if (lexical.empty()) {
    if (semantic.size() > limit) semantic.resize(limit);
    return semantic;
  }

  std::optional<std::string> dominant;
  const std::size_t examined = std::min<std::size_t>(8, lexical.size());
  if (examined >= 3) {
    std::map<std::string, std::size_t> counts;
    for (std::size_t i = 0; i < examined; ++i)
      ++counts[semantic_group_for_result(lexical[i].page.area)];
    // The largest count; between equal counts the smaller group (the map is in group order).
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it) {
      if (it->second > best->second) best = it;
    }
    if (best->second >= 2 && 2 * best->second >= examined) dominant = best->first;
  }

  double lexical_divisor = 0;
  for (const auto& hit : lexical) {
    if (hit.score > lexical_divisor) lexical_divisor = hit.score;
  }
  lexical_divisor = std::max(lexical_divisor, 1.0);
  double semantic_divisor = 0;
  for (const auto& hit : semantic)
    semantic_divisor = std::max(semantic_divisor, std::max(hit.score, 0.0));
  semantic_divisor = std::max(semantic_divisor, 1.0);

  // Hits in the order they were first stored; a later one with the same id takes the slot.
  std::vector<MemorySearchResult> fused;
  std::unordered_map<std::string, std::size_t> slot;
  fused.reserve(lexical.size() + semantic.size());
  for (std::size_t i = 0; i < lexical.size(); ++i) {
    auto& hit = lexical[i];
    hit.score = hit.score / lexical_divisor * 12.0 + 620.0 / static_cast<double>(i + 61);
    const auto [at, inserted] = slot.try_emplace(hit.page.id, fused.size());
    if (inserted) {
      fused.push_back(std::move(hit));
    } else {
      fused[at->second] = std::move(hit);
    }
  }
  for (std::size_t j = 0; j < semantic.size(); ++j) {
    auto& hit = semantic[j];
    const double contribution =
        std::max(hit.score, 0.0) / semantic_divisor * 18.0 + 760.0 / static_cast<double>(j + 61);
    const auto found = slot.find(hit.page.id);
    if (found == slot.end()) {
      hit.score = contribution;
      slot.emplace(hit.page.id, fused.size());
      fused.push_back(std::move(hit));
      continue;
    }
    auto& stored = fused[found->second];
    stored.score += contribution;
    for (auto& label : hit.matched_on) {
      if (std::find(stored.matched_on.begin(), stored.matched_on.end(), label) ==
          stored.matched_on.end())
        stored.matched_on.push_back(std::move(label));
    }
    for (auto& signal : hit.signals) stored.signals.push_back(std::move(signal));
    if (core::is_blank(stored.excerpt)) stored.excerpt = std::move(hit.excerpt);
  }

  std::stable_sort(fused.begin(), fused.end(), [](const auto& a, const auto& b) {
    if (score_before(a.score, b.score)) return true;
    if (score_before(b.score, a.score)) return false;
    if (a.page.updated_at != b.page.updated_at) return a.page.updated_at > b.page.updated_at;
    return a.page.title < b.page.title;
  });
  if (dominant) {
    std::vector<MemorySearchResult> selected;
    for (const auto& hit : fused) {
      if (semantic_group_for_result(hit.page.area) == *dominant) selected.push_back(hit);
    }
    if (selected.size() >= 2) fused = std::move(selected);
  }
  if (fused.size() > limit) fused.resize(limit);
  return fused;
}

}  // namespace zentova::memory
