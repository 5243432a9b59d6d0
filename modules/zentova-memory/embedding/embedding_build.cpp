#include "modules/zentova-memory/embedding/embedding_build.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/text/text.hpp"

namespace zentova::memory {

std::string embedding_text(const WikiPage& page) {
  std::string out;
  const auto lines = [&out](const std::vector<std::string>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += '\n';
      out += items[i];
    }
  };
  out += page.title;
  out += '\n';
  out += page.summary;
  out += '\n';
  out += page.body;
  out += '\n';
  out += page.area;
  out += '\n';
  out += page.category;
  out += '\n';
  lines(page.tags);
  out += '\n';
  lines(page.aliases);
  out += '\n';
  for (std::size_t i = 0; i < page.values.size(); ++i) {
    if (i > 0) out += '\n';
    const auto& value = page.values[i];
    out += value.key;
    out += '\n';
    out += value.summary;
    out += '\n';
    out += value.text;
  }
  out += '\n';
  if (page.ingest) lines(page.ingest->semantic_terms);
  return out;
}

std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string embedding_text_hash(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a_64(text);
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kDigits[hash & 0xF];
    hash >>= 4;
  }
  return out;
}

std::vector<std::string> embedding_text_hashes(const std::vector<WikiPage>& pages) {
  std::vector<std::string> out(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].archived) out[i] = embedding_text_hash(embedding_text(pages[i]));
  }
  return out;
}

Result<std::uint64_t, MemoryError> checked_embedding_dimension(
    const std::vector<MemoryEmbeddingEntry>& entries) {
  const std::uint64_t dimension = entries.empty() ? 0 : entries.front().vector.size();
  for (const auto& entry : entries) {
    // Every component is checked whatever the dimension: a non-finite one could not be read back.
    if ((dimension != 0 && entry.vector.size() != dimension) ||
        !std::all_of(entry.vector.begin(), entry.vector.end(),
                     [](float v) { return std::isfinite(v); }))
      return fail(MemoryError::invalid_input(std::string(kInconsistentEmbeddingDimensions)));
  }
  return dimension;
}

namespace {

struct Matching {
  bool usable = false;
  // Stored page id to the position of its last entry.
  std::unordered_map<std::string_view, std::size_t> stored;
  // Per page: the stored entry it reuses, or npos when it is queued (or archived).
  std::vector<std::size_t> reuse;
  std::vector<std::size_t> queued;
  std::size_t live = 0;
  std::size_t removed = 0;
};

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

Matching match_pages(const std::vector<WikiPage>& pages, const std::vector<std::string>& hashes,
                     const MemoryEmbeddingIndex* previous, std::string_view model_id) {
  Matching m;
  m.usable = previous != nullptr && previous->version == kEmbeddingIndexVersion &&
             previous->model_id == model_id;
  if (m.usable) {
    m.stored.reserve(previous->entries.size());
    for (std::size_t i = 0; i < previous->entries.size(); ++i)
      m.stored.insert_or_assign(previous->entries[i].page_id, i);
  }
  m.reuse.assign(pages.size(), kNone);
  std::unordered_set<std::string_view> live_ids;
  live_ids.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const auto& page = pages[i];
    if (page.archived) continue;
    ++m.live;
    live_ids.insert(page.id);
    const auto found = m.stored.find(page.id);
    if (found != m.stored.end()) {
      const auto& entry = previous->entries[found->second];
      if (entry.page_updated_at == page.updated_at && entry.text_hash == hashes[i] &&
          !entry.vector.empty()) {
        m.reuse[i] = found->second;
        continue;
      }
    }
    m.queued.push_back(i);
  }
  for (const auto& [id, position] : m.stored) m.removed += live_ids.count(id) == 0;
  return m;
}

}  // namespace

EmbeddingBuildPlan plan_embedding_index(const std::vector<WikiPage>& pages,
                                        const std::vector<std::string>& hashes,
                                        const MemoryEmbeddingIndex* previous,
                                        std::string_view model_id) {
  auto m = match_pages(pages, hashes, previous, model_id);
  EmbeddingBuildPlan plan;
  plan.usable = m.usable;
  plan.queued = std::move(m.queued);
  plan.removed = m.removed;
  if (m.usable && plan.queued.empty() && plan.removed == 0 &&
      m.stored.size() == previous->entries.size() && m.live == previous->entries.size()) {
    const auto& entries = previous->entries;
    const bool sorted = std::adjacent_find(entries.begin(), entries.end(), [](auto& a, auto& b) {
                          return !(a.page_id < b.page_id);
                        }) == entries.end();
    plan.unchanged = sorted && checked_embedding_dimension(entries).has_value();
  }
  return plan;
}

Result<EmbeddingIndexBuild, MemoryError> build_embedding_index(
    const std::vector<WikiPage>& pages, std::optional<MemoryEmbeddingIndex> previous,
    const LocalEmbeddingProvider& provider) {
  return build_embedding_index(pages, embedding_text_hashes(pages), std::move(previous), provider);
}

Result<EmbeddingIndexBuild, MemoryError> build_embedding_index(
    const std::vector<WikiPage>& pages, const std::vector<std::string>& hashes,
    std::optional<MemoryEmbeddingIndex> previous, const LocalEmbeddingProvider& provider) {
  const MemoryEmbeddingIndex* stored = previous ? &*previous : nullptr;
  auto m = match_pages(pages, hashes, stored, provider.model_id());

  if (!m.queued.empty()) {
    if (auto refused = provider.unavailable()) return fail(std::move(*refused));
  }
  std::vector<std::string> texts;
  texts.reserve(m.queued.size());
  for (const auto i : m.queued) texts.push_back(embedding_text(pages[i]));
  auto vectors = provider.embed_passages(texts);
  if (!vectors) return fail(std::move(vectors.error()));
  if (vectors->size() != m.queued.size()) {
    return fail(MemoryError::invalid_input("Local embedding model returned " +
                                           std::to_string(vectors->size()) + " vectors for " +
                                           std::to_string(m.queued.size()) + " pages."));
  }

  EmbeddingIndexBuild build;
  auto& entries = build.index.entries;
  entries.reserve(m.live);
  // A stored entry is moved out the first time it is reused; two live pages with one id share it.
  std::vector<std::size_t> moved_to(stored != nullptr ? stored->entries.size() : 0, kNone);
  std::size_t next_vector = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].archived) continue;
    const std::size_t from = m.reuse[i];
    if (from == kNone) {
      entries.push_back(MemoryEmbeddingEntry{pages[i].id, pages[i].updated_at, hashes[i],
                                             std::move((*vectors)[next_vector++])});
    } else if (moved_to[from] == kNone) {
      moved_to[from] = entries.size();
      entries.push_back(std::move(previous->entries[from]));
    } else {
      entries.push_back(entries[moved_to[from]]);
    }
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.page_id < b.page_id; });
  auto dimension = checked_embedding_dimension(entries);
  if (!dimension) return fail(std::move(dimension.error()));

  build.index.version = kEmbeddingIndexVersion;
  build.index.model_id = std::string(provider.model_id());
  build.index.dimension = *dimension;
  build.index.generated_at = core::rfc3339_utc_now(core::kRfc3339AutoOffset);
  build.embedded = m.queued.size();
  build.removed = m.removed;
  return build;
}

}  // namespace zentova::memory
