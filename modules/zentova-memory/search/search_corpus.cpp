#include "modules/zentova-memory/search/search_corpus.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>

#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/reader_text.hpp"
#include "modules/zentova-memory/model/relation_resolution.hpp"
#include "modules/zentova-memory/model/search_text.hpp"
#include "modules/zentova-memory/search/query_terms.hpp"
#include "modules/zentova-memory/search/text_words.hpp"

namespace zentova::memory {
namespace {

std::uint32_t trigram_key(const char* at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(at[0])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(at[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(at[2]));
}

bool is_corpus_word(std::string_view word) { return word.size() >= 3 && !is_query_stopword(word); }

// The three normalised sources of a page's terms, in order.
std::array<std::string, 3> term_sources(const WikiPage& page, const std::string& text) {
  return {normalize_query_text(text), normalize_query_text(page.title),
          normalize_query_text(page.summary)};
}

// One page's share of the index before ids are assigned.
struct PageTokens {
  std::string text;
  std::unordered_map<std::string, std::uint32_t> counts;           // corpus terms
  std::vector<std::string> others;                                 // other distinct tokens
  std::vector<std::string> whole_words;                            // short, distinct
  std::array<std::vector<std::string>, kFieldGroups> field_words;  // distinct, by group
  std::string negation_context;
};

// The stretches of a normalised text around the places a negation phrase can hold.
std::string negation_context_of(std::string_view normalized) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string_view marker : {"no ", "not ", " not", " tracking intent"}) {
    for (std::size_t at = normalized.find(marker); at != std::string_view::npos;
         at = normalized.find(marker, at + 1)) {
      spans.emplace_back(at > kNegationReach ? at - kNegationReach : 0,
                         std::min(normalized.size(), at + marker.size() + kNegationReach));
    }
  }
  std::sort(spans.begin(), spans.end());
  std::string out;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool open = false;
  const auto flush = [&] {
    if (!out.empty()) out.push_back('\n');
    out.append(normalized.substr(begin, end - begin));
  };
  for (const auto& [b, e] : spans) {
    if (open && b <= end) {
      end = std::max(end, e);
      continue;
    }
    if (open) flush();
    begin = b;
    end = e;
    open = true;
  }
  if (open) flush();
  return out;
}

PageTokens tokenize_page(const WikiPage& page) {
  PageTokens out;
  out.text = searchable_page_text(page);
  std::unordered_set<std::string_view> seen_other;
  const auto sources = term_sources(page, out.text);
  out.negation_context = negation_context_of(sources[0]);
  {
    const auto lowered = [](std::string_view field) {
      return normalize_query_text(core::unicode_lower(field));
    };
    std::array<std::vector<std::string>, kFieldGroups> fields;
    fields[static_cast<std::size_t>(FieldGroup::Title)].push_back(lowered(page.title));
    for (const auto& alias : page.aliases)
      fields[static_cast<std::size_t>(FieldGroup::Aliases)].push_back(lowered(alias));
    fields[static_cast<std::size_t>(FieldGroup::Summary)].push_back(lowered(page.summary));
    auto& structured = fields[static_cast<std::size_t>(FieldGroup::Structured)];
    for (const auto& fact : page.facts) {
      structured.push_back(lowered(fact.label));
      structured.push_back(lowered(fact.value));
    }
    for (const auto& r : page.relations) {
      structured.push_back(lowered(r.relation));
      if (r.target_title) structured.push_back(lowered(*r.target_title));
      structured.push_back(lowered(r.target));
    }
    for (const auto& entry : page.timeline) structured.push_back(lowered(entry.summary));
    for (const auto& tag : page.tags) structured.push_back(lowered(tag));
    if (page.ingest) {
      for (const auto& term : page.ingest->semantic_terms) structured.push_back(lowered(term));
    }
    for (std::size_t g = 0; g < kFieldGroups; ++g) {
      std::unordered_set<std::string_view> seen;
      for (const auto& field : fields[g]) {
        for_each_blank_word(field, [&](std::string_view word) {
          if (seen.insert(word).second) out.field_words[g].emplace_back(word);
        });
      }
    }
  }
  {
    std::unordered_set<std::string> seen_whole;
    for_each_unicode_word(out.text, [&](std::string_view word) {
      // Every ASCII letter or digit stays: a word with more of them normalises to more bytes.
      std::size_t kept = 0;
      for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        kept += (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
      }
      if (kept > SearchCorpus::kWholeWordBytes) return;
      std::string normalized = normalize_query_text(word);
      if (normalized.empty() || normalized.size() > SearchCorpus::kWholeWordBytes) return;
      if (normalized.find(' ') != std::string::npos) return;
      if (seen_whole.insert(normalized).second) out.whole_words.push_back(std::move(normalized));
    });
  }
  for (const auto& source : sources) {
    for_each_blank_word(source, [&](std::string_view word) {
      if (is_corpus_word(word)) {
        ++out.counts[std::string(word)];
      } else if (seen_other.insert(word).second) {
        out.others.emplace_back(word);
      }
    });
  }
  return out;
}

template <class F>
void parallel_for(std::size_t count, F&& f) {
  const std::size_t workers = std::clamp<std::size_t>(
      std::min<std::size_t>(std::thread::hardware_concurrency(), count / 64 + 1), 1, 8);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) f(i);
  };
  std::vector<std::jthread> threads;
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
}

}  // namespace

std::unordered_set<std::string> corpus_terms_for_page(const WikiPage& page) {
  std::unordered_set<std::string> out;
  for (const auto& source : term_sources(page, searchable_page_text(page))) {
    for_each_blank_word(source, [&](std::string_view w) {
      if (is_corpus_word(w)) out.emplace(w);
    });
  }
  return out;
}

std::unordered_map<std::string, std::uint64_t> corpus_term_counts_for_page(const WikiPage& page) {
  std::unordered_map<std::string, std::uint64_t> out;
  for (const auto& source : term_sources(page, searchable_page_text(page))) {
    for_each_blank_word(source, [&](std::string_view w) {
      if (is_corpus_word(w)) ++out[std::string(w)];
    });
  }
  return out;
}

std::unordered_map<std::string, std::uint64_t> page_term_document_frequency(
    const std::vector<std::unordered_set<std::string>>& term_sets) {
  std::unordered_map<std::string, std::uint64_t> out;
  for (const auto& set : term_sets) {
    for (const auto& term : set) ++out[term];
  }
  return out;
}

std::shared_ptr<const SearchCorpus> SearchCorpus::build(std::vector<WikiPage> pages,
                                                        bool keep_texts) {
  return build(std::make_shared<const std::vector<WikiPage>>(std::move(pages)), keep_texts);
}

std::shared_ptr<const SearchCorpus> SearchCorpus::build(
    std::shared_ptr<const std::vector<WikiPage>> shared_pages, bool keep_texts) {
  auto corpus = std::make_shared<SearchCorpus>();
  corpus->pages_ = std::move(shared_pages);
  corpus->keeps_texts_ = keep_texts;
  const std::vector<WikiPage>& pages = *corpus->pages_;
  const std::size_t n = pages.size();
  std::vector<PageTokens> tokens(n);
  parallel_for(n, [&](std::size_t i) { tokens[i] = tokenize_page(pages[i]); });

  std::unordered_map<std::string, TermId> ids;
  auto id_for = [&](const std::string& token) {
    auto [it, inserted] = ids.try_emplace(token, static_cast<TermId>(corpus->vocabulary_.size()));
    if (inserted) {
      corpus->vocabulary_.push_back(token);
      corpus->df_.push_back(0);
    }
    return it->second;
  };
  corpus->data_.resize(n);
  double total_length = 0;
  for (std::size_t i = 0; i < n; ++i) {
    PageSearchData& data = corpus->data_[i];
    if (keep_texts) data.text = std::move(tokens[i].text);
    data.negation_context = std::move(tokens[i].negation_context);
    const WikiPage& page = (*corpus->pages_)[i];
    data.lower_title = core::unicode_lower(page.title);
    if (const auto words = white_space_words(data.lower_title); !words.empty())
      data.first_title_word = std::string(words[0]);
    data.lower_aliases.reserve(page.aliases.size());
    for (const auto& a : page.aliases) data.lower_aliases.push_back(core::unicode_lower(a));
    data.terms.reserve(tokens[i].counts.size());
    for (const auto& [token, count] : tokens[i].counts) {
      const TermId id = id_for(token);
      data.terms.emplace_back(id, count);
      data.length += count;
      ++corpus->df_[id];
      corpus->postings_.add(id, static_cast<std::uint32_t>(i));
    }
    for (const auto& token : tokens[i].others)
      corpus->postings_.add(id_for(token), static_cast<std::uint32_t>(i));
    for (const auto& word : tokens[i].whole_words)
      corpus->whole_words_.add(id_for(word), static_cast<std::uint32_t>(i));
    for (std::size_t g = 0; g < kFieldGroups; ++g) {
      for (const auto& word : tokens[i].field_words[g])
        corpus->field_postings_[g].add(id_for(word), static_cast<std::uint32_t>(i));
    }
    std::sort(data.terms.begin(), data.terms.end());
    total_length += static_cast<double>(data.length);
    tokens[i] = {};
  }
  const std::size_t terms = corpus->vocabulary_.size();
  corpus->postings_.pack(terms);
  corpus->fill_posting_counts();
  corpus->whole_words_.pack(terms);
  for (auto& lists : corpus->field_postings_) lists.pack(terms);
  // The sum in page order, as the statistics define it.
  if (n > 0) corpus->average_length_ = std::max(total_length / static_cast<double>(n), 1.0);

  const double n_pages = static_cast<double>(n);
  corpus->smoothed_idf_.reserve(corpus->df_.size());
  for (const auto df : corpus->df_)
    corpus->smoothed_idf_.push_back(std::log((n_pages + 1.0) / (static_cast<double>(df) + 1.0)) +
                                    1.0);
  for (const auto& token : corpus->vocabulary_)
    corpus->ids_.emplace(std::string_view(token), corpus->ids_.size());
  corpus->blob_.reserve(corpus->vocabulary_.size() * 8 + 1);
  corpus->blob_.push_back('\n');
  for (const auto& token : corpus->vocabulary_) {
    corpus->longest_token_ = std::max(corpus->longest_token_, token.size());
    corpus->blob_ += token;
    corpus->blob_ends_.push_back(static_cast<std::uint32_t>(corpus->blob_.size()));
    corpus->blob_.push_back('\n');
  }
  {
    std::vector<std::uint64_t> pairs;  // trigram << 32 | id
    for (TermId id = 0; id < corpus->vocabulary_.size(); ++id) {
      const std::string& token = corpus->vocabulary_[id];
      for (std::size_t at = 0; at + 3 <= token.size(); ++at)
        pairs.push_back(static_cast<std::uint64_t>(trigram_key(token.data() + at)) << 32 | id);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    corpus->trigram_ids_.reserve(pairs.size());
    for (const auto pair : pairs) {
      const auto key = static_cast<std::uint32_t>(pair >> 32);
      if (corpus->trigram_keys_.empty() || corpus->trigram_keys_.back() != key) {
        corpus->trigram_keys_.push_back(key);
        corpus->trigram_starts_.push_back(static_cast<std::uint32_t>(corpus->trigram_ids_.size()));
      }
      corpus->trigram_ids_.push_back(static_cast<TermId>(pair & 0xffffffffu));
    }
    corpus->trigram_starts_.push_back(static_cast<std::uint32_t>(corpus->trigram_ids_.size()));
  }
  corpus->relation_vocab_ = relation_term_vocabulary(pages);
  for (std::size_t i = 0; i < n; ++i) {
    if (pages[i].archived) continue;
    for (auto& name : seed_page_names(pages[i])) {
      if (name.size() < 3) continue;
      const std::string first = name.substr(0, name.find(' '));
      corpus->seed_names_[first].push_back(
          SeedName{static_cast<std::uint32_t>(i), std::move(name)});
    }
  }
  for (std::size_t i = 0; i < n; ++i) corpus->by_id_[pages[i].id] = i;
  return corpus;
}

TermId SearchCorpus::id_of(std::string_view token) const {
  const auto found = ids_.find(token);
  return found == ids_.end() ? kNoTerm : found->second;
}

std::uint32_t SearchCorpus::count_on(std::size_t page, TermId id) const {
  if (id == kNoTerm) return 0;
  const auto& terms = data_[page].terms;
  const auto it = std::lower_bound(terms.begin(), terms.end(), std::make_pair(id, 0u));
  return it != terms.end() && it->first == id ? it->second : 0;
}

void SearchCorpus::fill_posting_counts() {
  // A corpus term's postings are the pages whose terms hold it, in page order: each page's
  // counts go to the next free place of each of its terms.
  posting_counts_.assign(postings_.total(), 0);
  std::vector<std::uint32_t> next(vocabulary_.size(), 0);
  for (const auto& data : data_) {
    for (const auto& [id, count] : data.terms) {
      const std::size_t at = postings_.start_of(id) + next[id]++;
      posting_counts_[at] =
          static_cast<std::uint8_t>(std::min<std::uint32_t>(count, kSaturatedCount));
    }
  }
}

void SearchCorpus::fill_counts(TermId id, std::vector<std::uint32_t>& counts) const {
  if (id == kNoTerm || !is_corpus_term(id)) return;
  const auto pages = postings_.of(id);
  const std::uint8_t* held = posting_counts_.data() + postings_.start_of(id);
  for (std::size_t i = 0; i < pages.size(); ++i) {
    counts[pages[i]] = held[i] == kSaturatedCount ? count_on(pages[i], id) : held[i];
  }
}

std::vector<TermId> SearchCorpus::tokens_containing(std::string_view part) const {
  std::vector<TermId> out;
  if (part.empty() || part.find('\n') != std::string_view::npos) return out;
  if (part.size() >= 3) {
    // Through the rarest trigram of the part, each token checked.
    std::size_t best_begin = 0;
    std::size_t best_end = 0;
    bool found = false;
    for (std::size_t at = 0; at + 3 <= part.size(); ++at) {
      const std::uint32_t key = trigram_key(part.data() + at);
      const auto it = std::lower_bound(trigram_keys_.begin(), trigram_keys_.end(), key);
      if (it == trigram_keys_.end() || *it != key) return out;
      const auto k = static_cast<std::size_t>(it - trigram_keys_.begin());
      if (!found || trigram_starts_[k + 1] - trigram_starts_[k] < best_end - best_begin) {
        best_begin = trigram_starts_[k];
        best_end = trigram_starts_[k + 1];
        found = true;
      }
    }
    for (std::size_t i = best_begin; i < best_end; ++i) {
      const TermId id = trigram_ids_[i];
      if (part.size() == 3 || vocabulary_[id].find(part) != std::string::npos) out.push_back(id);
    }
    return out;
  }
  const char* base = blob_.data();
  std::size_t from = 0;
  while (from < blob_.size()) {
    const void* hit = ::memmem(base + from, blob_.size() - from, part.data(), part.size());
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    const auto end = std::upper_bound(blob_ends_.begin(), blob_ends_.end(), at);
    if (end == blob_ends_.end()) break;
    const auto id = static_cast<TermId>(end - blob_ends_.begin());
    out.push_back(id);
    from = *end + 1;  // on to the next token
  }
  return out;
}

const WikiPage* SearchCorpus::find_seed_page(std::string_view query) const {
  const std::string normalized = normalize_query_text(query);
  // A name is found only as a run of the query's words, so its first word is one of them.
  std::map<std::uint32_t, std::size_t> scores;  // by page position
  std::unordered_set<std::string_view> looked;
  for_each_blank_word(normalized, [&](std::string_view word) {
    if (!looked.insert(word).second) return;
    const auto found = seed_names_.find(std::string(word));
    if (found == seed_names_.end()) return;
    for (const auto& [page, name] : found->second) {
      std::size_t& score = scores[page];
      if (name.size() > score && contains_normalized_phrase(normalized, name)) score = name.size();
    }
  });
  const WikiPage* best = nullptr;
  std::size_t best_score = 0;
  for (const auto& [page, score] : scores) {
    if (score == 0) continue;
    const WikiPage& candidate = (*pages_)[page];
    if (best == nullptr || score > best_score ||
        (score == best_score && candidate.title.size() >= best->title.size())) {
      best = &candidate;
      best_score = score;
    }
  }
  return best;
}

bool SearchCorpus::whole_word_on_page(std::size_t page, std::string_view word) const {
  return whole_words_.holds(id_of(word), static_cast<std::uint32_t>(page));
}

void PageLists::pack(std::size_t terms) {
  // Pairs come page by page and each once: placing them by id in arrival order sorts each list.
  starts_.assign(terms + 1, 0);
  for (const auto pair : pairs_) ++starts_[(pair >> 32) + 1];
  for (std::size_t i = 1; i < starts_.size(); ++i) starts_[i] += starts_[i - 1];
  std::vector<std::uint32_t> next(starts_.begin(), starts_.end() - 1);
  pages_.resize(pairs_.size());
  for (const auto pair : pairs_)
    pages_[next[pair >> 32]++] = static_cast<std::uint32_t>(pair & 0xffffffffu);
  pairs_ = {};
}

std::optional<std::vector<TermId>> SearchCorpus::remembered_related_terms(
    std::string_view word) const {
  std::lock_guard lock(related_mutex_);
  const auto found = related_.find(std::string(word));
  if (found == related_.end()) return std::nullopt;
  return found->second;
}

void SearchCorpus::remember_related_terms(std::string_view word, std::vector<TermId> ranked) const {
  constexpr std::size_t kMostWords = 16384;
  std::lock_guard lock(related_mutex_);
  if (related_.size() < kMostWords) related_.emplace(std::string(word), std::move(ranked));
}

std::span<const std::uint32_t> SearchCorpus::pages_relating_to(std::string_view id) const {
  std::call_once(relating_once_, [this] {
    const auto note = [this](std::string_view key, std::uint32_t page) {
      auto& list = relating_[key];
      if (list.empty() || list.back() != page) list.push_back(page);
    };
    for (std::size_t i = 0; i < pages_->size(); ++i) {
      const WikiPage& page = (*pages_)[i];
      const auto at = static_cast<std::uint32_t>(i);
      note(page.id, at);
      for (const auto& r : page.relations) {
        if (r.target_page_id) note(*r.target_page_id, at);
      }
    }
  });
  const auto found = relating_.find(id);
  if (found == relating_.end()) return {};
  return found->second;
}

const std::vector<TermId>& SearchCorpus::terms_by_weight() const {
  std::call_once(by_weight_once_, [this] {
    std::vector<std::pair<double, TermId>> keyed;
    for (TermId id = 0; id < df_.size(); ++id) {
      if (df_[id] > 0) keyed.emplace_back(smoothed_idf_[id] * static_cast<double>(df_[id]), id);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    by_weight_.reserve(keyed.size());
    for (const auto& [key, id] : keyed) by_weight_.push_back(id);
  });
  return by_weight_;
}

std::string SearchCorpus::page_text(std::size_t page) const {
  return keeps_texts_ ? data_[page].text : searchable_page_text((*pages_)[page]);
}

const WikiPage* SearchCorpus::page_by_id(std::string_view id) const {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : &(*pages_)[found->second];
}

std::size_t SearchCorpus::memory_bytes() const {
  std::size_t bytes = blob_.capacity() + blob_ends_.capacity() * 4 + df_.capacity() * 8;
  for (const auto& data : data_)
    bytes += data.text.capacity() + data.terms.capacity() * 8 + data.negation_context.capacity();
  for (const auto& data : data_) {
    bytes += data.lower_title.capacity() + data.first_title_word.capacity();
    for (const auto& a : data.lower_aliases) bytes += sizeof(a) + a.capacity();
  }
  bytes +=
      trigram_keys_.capacity() * 4 + trigram_starts_.capacity() * 4 + trigram_ids_.capacity() * 4;
  bytes += postings_.memory_bytes() + whole_words_.memory_bytes() + posting_counts_.capacity();
  for (const auto& lists : field_postings_) bytes += lists.memory_bytes();
  for (const auto& t : vocabulary_) bytes += t.capacity() + sizeof(t) + 16;
  return bytes;
}

}  // namespace zentova::memory
