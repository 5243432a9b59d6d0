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
#include "modules/zentova-memory/search/search_workers.hpp"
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

// f(i) for every page, on the shared search workers and the calling thread.
template <class F>
void for_each_page(std::size_t count, F&& f) {
  run_in_stretches(count, 32, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) f(i);
  });
}

// One layer of the vocabulary: tokens with consecutive ids from `first`, their index by text, and
// the substring index over them (trigrams; a blob of "\n"-separated tokens for shorter parts).
struct VocabularyLayer {
  TermId first = 0;
  std::deque<std::string> tokens;  // stable addresses for the views of ids
  std::unordered_map<std::string_view, TermId> ids;
  std::string blob;                           // "\n" + every token + "\n"
  std::vector<std::uint32_t> blob_ends;       // end offset of each token in the blob
  std::vector<std::uint32_t> trigram_keys;    // sorted
  std::vector<std::uint32_t> trigram_starts;  // size keys + 1
  std::vector<TermId> trigram_ids;            // per key, ascending
  std::size_t longest = 0;

  VocabularyLayer(TermId first_id, std::deque<std::string> held) : first(first_id) {
    tokens = std::move(held);
    ids.reserve(tokens.size());
    blob.reserve(tokens.size() * 8 + 1);
    blob.push_back('\n');
    std::vector<std::uint64_t> pairs;  // trigram << 32 | id
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      const auto id = static_cast<TermId>(first + i);
      ids.emplace(std::string_view(token), id);
      longest = std::max(longest, token.size());
      blob += token;
      blob_ends.push_back(static_cast<std::uint32_t>(blob.size()));
      blob.push_back('\n');
      for (std::size_t at = 0; at + 3 <= token.size(); ++at)
        pairs.push_back(static_cast<std::uint64_t>(trigram_key(token.data() + at)) << 32 | id);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    trigram_ids.reserve(pairs.size());
    for (const auto pair : pairs) {
      const auto key = static_cast<std::uint32_t>(pair >> 32);
      if (trigram_keys.empty() || trigram_keys.back() != key) {
        trigram_keys.push_back(key);
        trigram_starts.push_back(static_cast<std::uint32_t>(trigram_ids.size()));
      }
      trigram_ids.push_back(static_cast<TermId>(pair & 0xffffffffu));
    }
    trigram_starts.push_back(static_cast<std::uint32_t>(trigram_ids.size()));
  }

  TermId id_of(std::string_view token) const {
    const auto found = ids.find(token);
    return found == ids.end() ? kNoTerm : found->second;
  }

  void containing(std::string_view part, std::vector<TermId>& out) const {
    if (part.size() >= 3) {
      // Through the rarest trigram of the part, each token checked.
      std::size_t best_begin = 0;
      std::size_t best_end = 0;
      bool found = false;
      for (std::size_t at = 0; at + 3 <= part.size(); ++at) {
        const std::uint32_t key = trigram_key(part.data() + at);
        const auto it = std::lower_bound(trigram_keys.begin(), trigram_keys.end(), key);
        if (it == trigram_keys.end() || *it != key) return;
        const auto k = static_cast<std::size_t>(it - trigram_keys.begin());
        if (!found || trigram_starts[k + 1] - trigram_starts[k] < best_end - best_begin) {
          best_begin = trigram_starts[k];
          best_end = trigram_starts[k + 1];
          found = true;
        }
      }
      for (std::size_t i = best_begin; i < best_end; ++i) {
        const TermId id = trigram_ids[i];
        if (part.size() == 3 || tokens[id - first].find(part) != std::string::npos)
          out.push_back(id);
      }
      return;
    }
    const char* base = blob.data();
    std::size_t from = 0;
    while (from < blob.size()) {
      const void* hit = ::memmem(base + from, blob.size() - from, part.data(), part.size());
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
      const auto end = std::upper_bound(blob_ends.begin(), blob_ends.end(), at);
      if (end == blob_ends.end()) break;
      out.push_back(static_cast<TermId>(first + (end - blob_ends.begin())));
      from = *end + 1;  // on to the next token
    }
  }

  std::size_t memory_bytes() const {
    std::size_t bytes = blob.capacity() + blob_ends.capacity() * 4 + trigram_keys.capacity() * 4 +
                        trigram_starts.capacity() * 4 + trigram_ids.capacity() * 4 +
                        ids.size() * 32 + ids.bucket_count() * 8;
    for (const auto& t : tokens) bytes += t.capacity() + sizeof(t);
    return bytes;
  }
};

}  // namespace

// Every token the snapshots of one workspace have met, with ids that never change: a large base
// layer shared by the snapshots and a small layer of the tokens met since, made anew when it
// grows and folded into a new base once it is a fair share of it.
class TermVocabulary {
 public:
  TermVocabulary() = default;

  std::size_t size() const { return extra_ ? extra_->first + extra_->tokens.size() : base_size(); }
  TermId id_of(std::string_view token) const {
    if (base_) {
      if (const TermId id = base_->id_of(token); id != kNoTerm) return id;
    }
    return extra_ ? extra_->id_of(token) : kNoTerm;
  }
  const std::string& term(TermId id) const {
    return id < base_size() ? base_->tokens[id] : extra_->tokens[id - extra_->first];
  }
  std::size_t longest() const {
    return std::max(base_ ? base_->longest : 0, extra_ ? extra_->longest : 0);
  }
  std::vector<TermId> containing(std::string_view part) const {
    std::vector<TermId> out;
    if (part.empty() || part.find('\n') != std::string_view::npos) return out;
    if (base_) base_->containing(part, out);
    if (extra_) extra_->containing(part, out);
    return out;
  }
  std::size_t memory_bytes() const {
    return (base_ ? base_->memory_bytes() : 0) + (extra_ ? extra_->memory_bytes() : 0);
  }

  // This vocabulary with `added` (tokens it doesn't hold, distinct) appended in order.
  std::shared_ptr<const TermVocabulary> extended(std::vector<std::string> added) const {
    auto out = std::make_shared<TermVocabulary>(*this);
    if (added.empty()) return out;
    const std::size_t extra_size = extra_ ? extra_->tokens.size() : 0;
    if (extra_size + added.size() <= std::max<std::size_t>(4096, base_size() / 8)) {
      std::deque<std::string> tokens = extra_ ? extra_->tokens : std::deque<std::string>{};
      for (auto& t : added) tokens.push_back(std::move(t));
      out->extra_ = std::make_shared<const VocabularyLayer>(static_cast<TermId>(base_size()),
                                                            std::move(tokens));
      return out;
    }
    std::deque<std::string> tokens = base_ ? base_->tokens : std::deque<std::string>{};
    if (extra_) tokens.insert(tokens.end(), extra_->tokens.begin(), extra_->tokens.end());
    for (auto& t : added) tokens.push_back(std::move(t));
    out->base_ = std::make_shared<const VocabularyLayer>(0, std::move(tokens));
    out->extra_.reset();
    return out;
  }

 private:
  std::size_t base_size() const { return base_ ? base_->tokens.size() : 0; }
  std::shared_ptr<const VocabularyLayer> base_;
  std::shared_ptr<const VocabularyLayer> extra_;
};

namespace {}  // namespace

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
  return assemble(std::move(shared_pages), keep_texts, nullptr, {});
}

std::shared_ptr<const SearchCorpus> SearchCorpus::build_next(
    std::shared_ptr<const std::vector<WikiPage>> pages, const SearchCorpus& previous,
    const std::vector<std::size_t>& unchanged_from) {
  return assemble(std::move(pages), previous.keeps_texts_, &previous, unchanged_from);
}

std::shared_ptr<const SearchCorpus> SearchCorpus::assemble(
    std::shared_ptr<const std::vector<WikiPage>> shared_pages, bool keep_texts,
    const SearchCorpus* previous, std::vector<std::size_t> unchanged_from) {
  auto corpus = std::make_shared<SearchCorpus>();
  corpus->pages_ = std::move(shared_pages);
  corpus->keeps_texts_ = keep_texts;
  const std::vector<WikiPage>& pages = *corpus->pages_;
  const std::size_t n = pages.size();
  unchanged_from.resize(previous ? n : 0, kNoPreviousPage);
  std::vector<std::uint32_t> old_to_new(previous ? previous->size() : 0, PageLists::kNoPage);
  for (std::size_t i = 0; i < unchanged_from.size(); ++i) {
    if (unchanged_from[i] < old_to_new.size())
      old_to_new[unchanged_from[i]] = static_cast<std::uint32_t>(i);
  }
  corpus->unchanged_from_ = std::move(unchanged_from);
  if (previous) corpus->previous_pages_ = previous->pages_;
  const auto kept = [&](std::size_t i) {
    return previous && corpus->unchanged_from_[i] != kNoPreviousPage;
  };

  // Pages new or changed are tokenized; the others keep their entries.
  std::vector<std::size_t> fresh;
  for (std::size_t i = 0; i < n; ++i)
    if (!kept(i)) fresh.push_back(i);
  std::vector<PageTokens> tokens(fresh.size());
  for_each_page(fresh.size(), [&](std::size_t k) { tokens[k] = tokenize_page(pages[fresh[k]]); });

  // Tokens the vocabulary lacks, in page order.
  static const TermVocabulary kEmpty;
  const TermVocabulary& before = previous ? *previous->vocabulary_ : kEmpty;
  {
    std::vector<std::string> added;
    std::unordered_set<std::string_view> seen;
    const auto meet = [&](const std::string& token) {
      if (before.id_of(token) == kNoTerm && seen.insert(token).second) added.push_back(token);
    };
    for (const auto& t : tokens) {
      for (const auto& [token, count] : t.counts) meet(token);
      for (const auto& token : t.others) meet(token);
      for (const auto& token : t.whole_words) meet(token);
      for (const auto& group : t.field_words)
        for (const auto& token : group) meet(token);
    }
    corpus->vocabulary_ = before.extended(std::move(added));
  }
  const TermVocabulary& vocabulary = *corpus->vocabulary_;
  const std::size_t terms = vocabulary.size();

  corpus->data_.resize(n);
  std::vector<std::uint64_t> posted;  // id << 32 | page, for the pages tokenized now
  std::vector<std::uint64_t> whole;
  std::array<std::vector<std::uint64_t>, kFieldGroups> fields;
  std::vector<std::vector<TermId>> other_ids(fresh.size());
  for_each_page(fresh.size(), [&](std::size_t k) {
    const std::size_t i = fresh[k];
    auto entry = std::make_shared<PageEntry>();
    PageSearchData& data = entry->data;
    PageTokens& t = tokens[k];
    if (keep_texts) data.text = std::move(t.text);
    data.negation_context = std::move(t.negation_context);
    const WikiPage& page = pages[i];
    data.lower_title = core::unicode_lower(page.title);
    if (const auto words = white_space_words(data.lower_title); !words.empty())
      data.first_title_word = std::string(words[0]);
    data.lower_aliases.reserve(page.aliases.size());
    for (const auto& a : page.aliases) data.lower_aliases.push_back(core::unicode_lower(a));
    data.terms.reserve(t.counts.size());
    for (const auto& [token, count] : t.counts) {
      data.terms.emplace_back(vocabulary.id_of(token), count);
      data.length += count;
    }
    std::sort(data.terms.begin(), data.terms.end());
    for (const auto& token : t.others) other_ids[k].push_back(vocabulary.id_of(token));
    if (!page.archived) {
      for (auto& name : seed_page_names(page))
        if (name.size() >= 3) entry->seed_names.push_back(std::move(name));
    }
    corpus->data_[i] = std::move(entry);
  });
  for (std::size_t k = 0; k < fresh.size(); ++k) {
    const auto page = static_cast<std::uint64_t>(fresh[k]);
    // Per list, a page's ids arrive in its own order; lists stay ascending by page.
    for (const auto& [id, count] : corpus->data_[fresh[k]]->data.terms)
      posted.push_back(static_cast<std::uint64_t>(id) << 32 | page);
    for (const auto id : other_ids[k])
      posted.push_back(static_cast<std::uint64_t>(id) << 32 | page);
    for (const auto& word : tokens[k].whole_words)
      whole.push_back(static_cast<std::uint64_t>(vocabulary.id_of(word)) << 32 | page);
    for (std::size_t g = 0; g < kFieldGroups; ++g) {
      for (const auto& word : tokens[k].field_words[g])
        fields[g].push_back(static_cast<std::uint64_t>(vocabulary.id_of(word)) << 32 | page);
    }
  }
  tokens = {};
  other_ids = {};
  for (std::size_t i = 0; i < n; ++i)
    if (kept(i)) corpus->data_[i] = previous->data_[corpus->unchanged_from_[i]];

  static const PageLists kNoLists;
  run_in_stretches(2 + kFieldGroups, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t list = begin; list < end; ++list) {
      if (list == 0) {
        corpus->postings_.merge(previous ? previous->postings_ : kNoLists, old_to_new, posted,
                                terms);
      } else if (list == 1) {
        corpus->whole_words_.merge(previous ? previous->whole_words_ : kNoLists, old_to_new, whole,
                                   terms);
      } else {
        const std::size_t g = list - 2;
        corpus->field_postings_[g].merge(previous ? previous->field_postings_[g] : kNoLists,
                                         old_to_new, fields[g], terms);
      }
    }
  });

  // Statistics: the document frequency of a corpus term is its number of pages; the lengths are
  // summed in page order, as the statistics define it.
  double total_length = 0;
  for (const auto& entry : corpus->data_) total_length += static_cast<double>(entry->data.length);
  if (n > 0) corpus->average_length_ = std::max(total_length / static_cast<double>(n), 1.0);
  corpus->df_.assign(terms, 0);
  corpus->smoothed_idf_.assign(terms, 0);
  const double n_pages = static_cast<double>(n);
  for (TermId id = 0; id < terms; ++id) {
    if (!is_corpus_word(vocabulary.term(id))) continue;
    const std::uint64_t df = corpus->postings_.of(id).size();
    corpus->df_[id] = df;
    corpus->smoothed_idf_[id] = std::log((n_pages + 1.0) / (static_cast<double>(df) + 1.0)) + 1.0;
  }

  corpus->relation_vocab_ = relation_term_vocabulary(pages);
  for (std::size_t i = 0; i < n; ++i) {
    for (const auto& name : corpus->data_[i]->seed_names) {
      const std::string_view first = std::string_view(name).substr(0, name.find(' '));
      corpus->seed_names_[first].push_back(SeedName{static_cast<std::uint32_t>(i), name});
    }
  }
  corpus->by_id_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) corpus->by_id_[pages[i].id] = i;
  return corpus;
}

TermId SearchCorpus::id_of(std::string_view token) const { return vocabulary_->id_of(token); }

const std::string& SearchCorpus::term(TermId id) const { return vocabulary_->term(id); }

std::size_t SearchCorpus::vocabulary_size() const { return vocabulary_->size(); }

std::size_t SearchCorpus::longest_token() const { return vocabulary_->longest(); }

std::uint32_t SearchCorpus::count_on(std::size_t page, TermId id) const {
  if (id == kNoTerm) return 0;
  const auto& terms = data(page).terms;
  const auto it = std::lower_bound(terms.begin(), terms.end(), std::make_pair(id, 0u));
  return it != terms.end() && it->first == id ? it->second : 0;
}

std::vector<TermId> SearchCorpus::tokens_containing(std::string_view part) const {
  return vocabulary_->containing(part);
}

const WikiPage* SearchCorpus::find_seed_page(std::string_view query) const {
  const std::string normalized = normalize_query_text(query);
  // A name is found only as a run of the query's words, so its first word is one of them.
  std::map<std::uint32_t, std::size_t> scores;  // by page position
  std::unordered_set<std::string_view> looked;
  for_each_blank_word(normalized, [&](std::string_view word) {
    if (!looked.insert(word).second) return;
    const auto found = seed_names_.find(word);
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

void PageLists::merge(const PageLists& old, const std::vector<std::uint32_t>& old_to_new,
                      const std::vector<std::uint64_t>& added, std::size_t terms) {
  // The added pairs placed by id in arrival order, then each id's list merged with the moved
  // pages of the old one (both ascending).
  std::vector<std::uint32_t> added_starts(terms + 1, 0);
  for (const auto pair : added) ++added_starts[(pair >> 32) + 1];
  for (std::size_t i = 1; i < added_starts.size(); ++i) added_starts[i] += added_starts[i - 1];
  std::vector<std::uint32_t> added_pages(added.size());
  {
    std::vector<std::uint32_t> next(added_starts.begin(), added_starts.end() - 1);
    for (const auto pair : added)
      added_pages[next[pair >> 32]++] = static_cast<std::uint32_t>(pair & 0xffffffffu);
  }
  starts_.assign(terms + 1, 0);
  pages_.clear();
  pages_.reserve(old.pages_.size() + added.size());
  for (std::size_t id = 0; id < terms; ++id) {
    const auto moved = old.of(static_cast<TermId>(id));
    const std::uint32_t* a = added_pages.data() + added_starts[id];
    const std::uint32_t* a_end = added_pages.data() + added_starts[id + 1];
    for (const auto page : moved) {
      const std::uint32_t now = old_to_new[page];
      if (now == kNoPage) continue;
      while (a != a_end && *a < now) pages_.push_back(*a++);
      pages_.push_back(now);
    }
    while (a != a_end) pages_.push_back(*a++);
    starts_[id + 1] = static_cast<std::uint32_t>(pages_.size());
  }
  pages_.shrink_to_fit();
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

std::string SearchCorpus::page_text(std::size_t page) const {
  return keeps_texts_ ? data(page).text : searchable_page_text((*pages_)[page]);
}

const WikiPage* SearchCorpus::page_by_id(std::string_view id) const {
  const auto found = by_id_.find(id);
  return found == by_id_.end() ? nullptr : &(*pages_)[found->second];
}

std::size_t SearchCorpus::memory_bytes() const {
  std::size_t bytes =
      vocabulary_->memory_bytes() + df_.capacity() * 8 + smoothed_idf_.capacity() * 8;
  for (const auto& entry : data_) {
    const auto& data = entry->data;
    bytes += data.text.capacity() + data.terms.capacity() * 8 + data.negation_context.capacity();
    bytes += data.lower_title.capacity() + data.first_title_word.capacity();
    for (const auto& a : data.lower_aliases) bytes += sizeof(a) + a.capacity();
    for (const auto& name : entry->seed_names) bytes += sizeof(name) + name.capacity();
  }
  bytes += postings_.memory_bytes() + whole_words_.memory_bytes();
  for (const auto& lists : field_postings_) bytes += lists.memory_bytes();
  return bytes;
}

}  // namespace zentova::memory
