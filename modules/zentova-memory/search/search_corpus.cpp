#include "modules/zentova-memory/search/search_corpus.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "modules/zentova-memory/model/memory_workers.hpp"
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

// Shards of the vocabulary's construction: tokens fall in one by hash, each built on one thread.
constexpr std::size_t kShards = 64;

// One page's share of the index before ids are assigned. Tokens are held once each, in
// first-seen order, as views into the page's normalised sources or its own copies; the lists
// hold positions in `tokens`. Filled in place: the views may point into the object itself.
struct PageTokens {
  std::string text;  // kept only when the corpus keeps texts
  std::string negation_context;
  std::string arena;                     // every token's text, one after another
  std::vector<std::string_view> tokens;  // into `arena`, once every token is in
  std::vector<std::size_t> hashes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;  // corpus terms with counts
  std::vector<std::uint32_t> others;                            // other tokens of the sources
  std::vector<std::uint32_t> whole_words;                       // short
  std::array<std::vector<std::uint32_t>, kFieldGroups> field_words;
  // Token positions grouped by shard, and where each shard's group starts.
  std::vector<std::uint32_t> by_shard;
  std::array<std::uint32_t, kShards + 1> shard_starts{};
  std::vector<TermId> ids;    // by token position, once known
  std::vector<char> pending;  // ids[t] is still a position among its shard's new tokens
};

// The stretches of a normalised text around the places a negation phrase can hold.
std::string negation_context_of(std::string_view normalized) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const std::string_view marker : {"no ", "not ", " not", " tracking intent"}) {
    const char* base = normalized.data();
    for (std::size_t from = 0; from < normalized.size();) {
      const void* hit =
          ::memmem(base + from, normalized.size() - from, marker.data(), marker.size());
      if (hit == nullptr) break;
      const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
      spans.emplace_back(at > kNegationReach ? at - kNegationReach : 0,
                         std::min(normalized.size(), at + marker.size() + kNegationReach));
      from = at + 1;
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

// A token's hash: cheap, and the same in every run (it picks the token's shard).
std::size_t token_hash(std::string_view token) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ token.size();
  for (const char c : token) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return static_cast<std::size_t>(h ^ (h >> 29));
}

// Ids by token: open addressing on token_hash, the texts kept by the caller (text_of(id)).
class TokenIdTable {
 public:
  template <class TextOf>
  TermId find(std::string_view token, std::size_t hash, TextOf&& text_of) const {
    if (slots_.empty()) return kNoTerm;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.id == kNoTerm) return kNoTerm;
      if (slot.hash == hash && text_of(slot.id) == token) return slot.id;
    }
  }
  // The id held for `token`, else `id` (added); and whether it was added.
  template <class TextOf>
  std::pair<TermId, bool> insert(std::string_view token, std::size_t hash, TermId id,
                                 TextOf&& text_of) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.id == kNoTerm) {
        slot = Slot{hash, id};
        ++size_;
        return {id, true};
      }
      if (slot.hash == hash && text_of(slot.id) == token) return {slot.id, false};
    }
  }
  std::size_t memory_bytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  struct Slot {
    std::size_t hash = 0;
    TermId id = kNoTerm;
  };
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, old.size() * 2), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id == kNoTerm) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].id != kNoTerm) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// The distinct tokens of one page, copied into its arena: open addressing over their positions.
class TokenTable {
 public:
  explicit TokenTable(PageTokens& out) : out_(out) { slots_.assign(1024, 0); }

  // The position of `token`, added when new.
  std::uint32_t intern(std::string_view token) {
    if ((spans_.size() + 1) * 2 > slots_.size()) grow();
    const std::size_t h = token_hash(token);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        const auto at = static_cast<std::uint32_t>(spans_.size());
        spans_.emplace_back(static_cast<std::uint32_t>(out_.arena.size()),
                            static_cast<std::uint32_t>(token.size()));
        out_.arena += token;
        out_.hashes.push_back(h);
        slots_[i] = at + 1;
        return at;
      }
      if (out_.hashes[slot - 1] == h && text(slot - 1) == token) return slot - 1;
    }
  }
  std::size_t size() const { return spans_.size(); }
  // The views, once the arena is complete.
  void publish() {
    out_.tokens.reserve(spans_.size());
    for (std::uint32_t at = 0; at < spans_.size(); ++at) out_.tokens.push_back(text(at));
  }

 private:
  std::string_view text(std::uint32_t at) const {
    return std::string_view(out_.arena).substr(spans_[at].first, spans_[at].second);
  }
  void grow() {
    slots_.assign(slots_.size() * 2, 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t at = 0; at < spans_.size(); ++at) {
      std::size_t i = out_.hashes[at] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = at + 1;
    }
  }
  PageTokens& out_;
  std::vector<std::uint32_t> slots_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans_;  // offset and length in the arena
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The short whole word a word of text stands for: its ASCII letters and digits lower-cased when
// they form one run of 1 to kWholeWordBytes (what normalising the word gives as one word).
std::string_view whole_word_of(std::string_view word,
                               char (&buffer)[SearchCorpus::kWholeWordBytes]) {
  std::size_t kept = 0;
  std::size_t first = word.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto u = static_cast<unsigned char>(word[i]);
    if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')) {
      if (++kept > SearchCorpus::kWholeWordBytes) return {};
      first = std::min(first, i);
      last = i;
    }
  }
  if (kept == 0 || last + 1 - first != kept) return {};
  for (std::size_t i = 0; i < kept; ++i) {
    const auto u = static_cast<unsigned char>(word[first + i]);
    buffer[i] = static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
  }
  return {buffer, kept};
}

void tokenize_page(const WikiPage& page, bool keep_text, PageTokens& out) {
  std::string text = searchable_page_text(page);
  const auto sources = term_sources(page, text);
  out.negation_context = negation_context_of(sources[0]);
  out.arena.reserve(4096);
  TokenTable table(out);
  constexpr std::uint32_t kNone = static_cast<std::uint32_t>(-1);
  std::vector<std::uint32_t> count_slot;  // by token position
  std::vector<std::uint8_t> seen;         // by token position: bit 0 other, 1 whole, 2+ groups
  const auto mark = [&](std::uint32_t t, std::uint8_t bit) {
    if (t >= seen.size()) {
      seen.resize(table.size(), 0);
      count_slot.resize(table.size(), kNone);
    }
    const bool first = (seen[t] & bit) == 0;
    seen[t] |= bit;
    return first;
  };
  for (const auto& source : sources) {
    for_each_blank_word(source, [&](std::string_view word) {
      const std::uint32_t t = table.intern(word);
      if (is_corpus_word(word)) {
        mark(t, 0);
        if (count_slot[t] == kNone) {
          count_slot[t] = static_cast<std::uint32_t>(out.counts.size());
          out.counts.emplace_back(t, 0);
        }
        ++out.counts[count_slot[t]].second;
      } else if (mark(t, 1)) {
        out.others.push_back(t);
      }
    });
  }
  {
    const auto lowered = [](std::string_view field) {
      // Lower-casing changes no ASCII text beyond what normalising does.
      return is_ascii(field) ? normalize_query_text(field)
                             : normalize_query_text(core::unicode_lower(field));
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
      const auto bit = static_cast<std::uint8_t>(4u << g);
      for (const auto& field : fields[g]) {
        for_each_blank_word(field, [&](std::string_view word) {
          const std::uint32_t t = table.intern(word);
          if (mark(t, bit)) out.field_words[g].push_back(t);
        });
      }
    }
  }
  {
    char buffer[SearchCorpus::kWholeWordBytes];
    for_each_unicode_word(text, [&](std::string_view word) {
      const std::string_view whole = whole_word_of(word, buffer);
      if (whole.empty()) return;
      const std::uint32_t t = table.intern(whole);
      if (mark(t, 2)) out.whole_words.push_back(t);
    });
  }
  table.publish();
  if (keep_text) out.text = std::move(text);
  // Grouped by shard, first-seen order kept within a shard.
  out.shard_starts.fill(0);
  for (const auto h : out.hashes) ++out.shard_starts[h % kShards + 1];
  for (std::size_t s = 1; s <= kShards; ++s) out.shard_starts[s] += out.shard_starts[s - 1];
  out.by_shard.resize(out.tokens.size());
  std::array<std::uint32_t, kShards> next{};
  std::copy(out.shard_starts.begin(), out.shard_starts.end() - 1, next.begin());
  for (std::uint32_t t = 0; t < out.tokens.size(); ++t)
    out.by_shard[next[out.hashes[t] % kShards]++] = t;
  out.ids.assign(out.tokens.size(), kNoTerm);
  out.pending.assign(out.tokens.size(), 0);
}

// f(i) for every page, on the shared search workers and the calling thread.
template <class F>
void for_each_page(std::size_t count, F&& f) {
  run_in_stretches(count, 32, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) f(i);
  });
}

// Frees the pages' tokens once nothing reads them: many pages' on a thread of their own, so the
// rest of the build (and a search waiting for it) goes on meanwhile.
void release_tokens(std::vector<PageTokens> tokens) {
  constexpr std::size_t kPagesAside = 1024;
  if (tokens.size() >= kPagesAside) {
    try {
      std::thread([held = std::move(tokens)]() mutable { held = {}; }).detach();
      return;
    } catch (const std::system_error&) {
      // No thread to spare: freed here.
    }
  }
  for_each_page(tokens.size(), [&](std::size_t k) { tokens[k] = PageTokens{}; });
}

// One layer of the vocabulary: tokens with consecutive ids from `first`, their index by text, and
// the substring index over them (trigrams; a blob of "\n"-separated tokens for shorter parts).
// A large layer's trigrams are sorted on a thread of their own while the rest of the snapshot is
// built; a part that needs them first waits for them.
struct VocabularyLayer {
  static constexpr std::size_t kTrigramsAside = 16384;  // tokens

  TermId first = 0;
  std::deque<std::string> tokens;         // the texts of ids first, first + 1, ...
  std::array<TokenIdTable, kShards> ids;  // by token_hash % kShards
  std::string blob;                       // "\n" + every token + "\n"
  std::vector<std::uint32_t> blob_ends;   // end offset of each token in the blob
  std::size_t longest = 0;

  VocabularyLayer(TermId first_id, std::deque<std::string> held) : first(first_id) {
    tokens = std::move(held);
    std::vector<std::size_t> hashes(tokens.size());
    std::array<std::vector<TermId>, kShards> by_shard;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      hashes[i] = token_hash(tokens[i]);
      by_shard[hashes[i] % kShards].push_back(static_cast<TermId>(i));
    }
    const auto text_of = [this](TermId id) -> std::string_view { return tokens[id - first]; };
    run_in_stretches(kShards + 1, 1, [&](std::size_t begin, std::size_t end) {
      for (std::size_t shard = begin; shard < end; ++shard) {
        if (shard == kShards) {
          blob.reserve(tokens.size() * 8 + 1);
          blob.push_back('\n');
          blob_ends.reserve(tokens.size());
          for (const auto& token : tokens) {
            longest = std::max(longest, token.size());
            blob += token;
            blob_ends.push_back(static_cast<std::uint32_t>(blob.size()));
            blob.push_back('\n');
          }
          continue;
        }
        for (const TermId i : by_shard[shard])
          ids[shard].insert(tokens[i], hashes[i], first + i, text_of);
      }
    });
    if (tokens.size() >= kTrigramsAside) {
      try {
        trigrams_ = std::async(std::launch::async, [this] { build_trigrams(); }).share();
        return;
      } catch (const std::system_error&) {
        // No thread to spare: sorted here instead.
      }
    }
    build_trigrams();
  }

  TermId id_of(std::string_view token, std::size_t hash) const {
    return ids[hash % kShards].find(
        token, hash, [this](TermId id) -> std::string_view { return tokens[id - first]; });
  }

  // Ascending ids of the tokens holding `part` (without "\n"), appended to `out`.
  void containing(std::string_view part, std::vector<TermId>& out) const {
    if (part.size() >= 3 && use_trigrams()) {
      // Through the rarest trigram of the part, each token checked.
      std::size_t best_begin = 0;
      std::size_t best_end = 0;
      bool found = false;
      for (std::size_t at = 0; at + 3 <= part.size(); ++at) {
        const std::uint32_t key = trigram_key(part.data() + at);
        const auto it = std::lower_bound(trigram_keys_.begin(), trigram_keys_.end(), key);
        if (it == trigram_keys_.end() || *it != key) return;
        const auto k = static_cast<std::size_t>(it - trigram_keys_.begin());
        if (!found || trigram_starts_[k + 1] - trigram_starts_[k] < best_end - best_begin) {
          best_begin = trigram_starts_[k];
          best_end = trigram_starts_[k + 1];
          found = true;
        }
      }
      for (std::size_t i = best_begin; i < best_end; ++i) {
        const TermId id = trigram_ids_[i];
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
    std::size_t bytes = blob.capacity() + blob_ends.capacity() * 4;
    if (trigrams_ready_.load(std::memory_order_acquire))
      bytes += trigram_keys_.capacity() * 4 + trigram_starts_.capacity() * 4 +
               trigram_ids_.capacity() * 4;
    for (const auto& table : ids) bytes += table.memory_bytes();
    for (const auto& t : tokens) bytes += t.capacity() + sizeof(t);
    return bytes;
  }

 private:
  // Whether the trigrams are there, once their sorting is over (the blob answers without them
  // should sorting them have failed).
  bool use_trigrams() const {
    if (trigrams_ready_.load(std::memory_order_acquire)) return true;
    if (trigrams_.valid()) trigrams_.wait();
    return trigrams_ready_.load(std::memory_order_acquire);
  }
  void build_trigrams() {
    std::vector<std::uint64_t> pairs;  // trigram << 32 | id
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const std::string& token = tokens[i];
      const auto id = static_cast<TermId>(first + i);
      for (std::size_t at = 0; at + 3 <= token.size(); ++at)
        pairs.push_back(static_cast<std::uint64_t>(trigram_key(token.data() + at)) << 32 | id);
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    trigram_ids_.reserve(pairs.size());
    for (const auto pair : pairs) {
      const auto key = static_cast<std::uint32_t>(pair >> 32);
      if (trigram_keys_.empty() || trigram_keys_.back() != key) {
        trigram_keys_.push_back(key);
        trigram_starts_.push_back(static_cast<std::uint32_t>(trigram_ids_.size()));
      }
      trigram_ids_.push_back(static_cast<TermId>(pair & 0xffffffffu));
    }
    trigram_starts_.push_back(static_cast<std::uint32_t>(trigram_ids_.size()));
    trigrams_ready_.store(true, std::memory_order_release);
  }
  std::atomic<bool> trigrams_ready_{false};
  std::vector<std::uint32_t> trigram_keys_;    // sorted
  std::vector<std::uint32_t> trigram_starts_;  // size keys + 1
  std::vector<TermId> trigram_ids_;            // per key, ascending
  // Last, so that a layer going away first waits for its sorting thread.
  std::shared_future<void> trigrams_;
};

}  // namespace

// Every token the snapshots of one workspace have met, with ids that never change: a large base
// layer shared by the snapshots and a small layer of the tokens met since, made anew when it
// grows and folded into a new base once it is a fair share of it.
class TermVocabulary {
 public:
  TermVocabulary() = default;

  std::size_t size() const { return extra_ ? extra_->first + extra_->tokens.size() : base_size(); }
  TermId id_of(std::string_view token) const { return id_of(token, token_hash(token)); }
  // With the token's token_hash.
  TermId id_of(std::string_view token, std::size_t hash) const {
    if (base_) {
      if (const TermId id = base_->id_of(token, hash); id != kNoTerm) return id;
    }
    return extra_ ? extra_->id_of(token, hash) : kNoTerm;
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

template <class IdsOf, class PageOf>
PageLists PageLists::gathered(std::size_t count, std::size_t terms, IdsOf&& ids_of,
                              PageOf&& page_of) {
  // A counting sort by id over contiguous runs of pages, one run per thread: each run's pages of
  // an id follow the earlier runs' ones, so every list comes out ascending.
  constexpr std::size_t kPagesPerRun = 256;
  const std::size_t runs = std::clamp<std::size_t>(count / kPagesPerRun, 1, search_threads());
  const auto run_begin = [&](std::size_t r) { return count * r / runs; };
  std::vector<std::vector<std::uint32_t>> counts(runs);
  run_in_stretches(runs, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      auto& c = counts[r];
      c.assign(terms, 0);
      for (std::size_t k = run_begin(r); k < run_begin(r + 1); ++k)
        ids_of(k, [&](TermId id) { ++c[id]; });
    }
  });
  PageLists out;
  out.starts_.assign(terms + 1, 0);
  std::uint32_t total = 0;
  for (std::size_t id = 0; id < terms; ++id) {
    out.starts_[id] = total;
    for (std::size_t r = 0; r < runs; ++r) {
      const std::uint32_t n = counts[r][id];
      counts[r][id] = total;  // where the run's pages of the id go
      total += n;
    }
  }
  out.starts_[terms] = total;
  out.pages_.resize(total);
  run_in_stretches(runs, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t r = begin; r < end; ++r) {
      auto& next = counts[r];
      for (std::size_t k = run_begin(r); k < run_begin(r + 1); ++k) {
        const auto page = static_cast<std::uint32_t>(page_of(k));
        ids_of(k, [&](TermId id) { out.pages_[next[id]++] = page; });
      }
    }
  });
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
  for_each_page(fresh.size(),
                [&](std::size_t k) { tokenize_page(pages[fresh[k]], keep_texts, tokens[k]); });

  // Ids: a token the vocabulary holds keeps its id; new tokens are gathered per shard in page
  // order (each shard on one thread) and appended shard by shard.
  static const TermVocabulary kEmpty;
  const TermVocabulary& before = previous ? *previous->vocabulary_ : kEmpty;
  std::array<std::vector<std::string_view>, kShards> added;
  run_in_stretches(kShards, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t shard = begin; shard < end; ++shard) {
      TokenIdTable seen;  // new tokens: positions in added[shard]
      auto& mine = added[shard];
      const auto text_of = [&](TermId id) { return mine[id]; };
      for (auto& t : tokens) {
        for (std::uint32_t k = t.shard_starts[shard]; k < t.shard_starts[shard + 1]; ++k) {
          const std::uint32_t at = t.by_shard[k];
          const std::string_view token = t.tokens[at];
          if (const TermId id = before.id_of(token, t.hashes[at]); id != kNoTerm) {
            t.ids[at] = id;
            continue;
          }
          const auto [local, inserted] =
              seen.insert(token, t.hashes[at], static_cast<TermId>(mine.size()), text_of);
          if (inserted) mine.push_back(token);
          t.ids[at] = local;
          t.pending[at] = 1;
        }
      }
    }
  });
  std::array<TermId, kShards> first_of{};
  {
    std::vector<std::string> appended;
    TermId next = static_cast<TermId>(before.size());
    for (std::size_t shard = 0; shard < kShards; ++shard) {
      first_of[shard] = next;
      next += static_cast<TermId>(added[shard].size());
      for (const auto token : added[shard]) appended.emplace_back(token);
    }
    corpus->vocabulary_ = before.extended(std::move(appended));
  }
  const TermVocabulary& vocabulary = *corpus->vocabulary_;
  const std::size_t terms = vocabulary.size();

  corpus->data_.resize(n);
  for_each_page(fresh.size(), [&](std::size_t k) {
    const std::size_t i = fresh[k];
    PageTokens& t = tokens[k];
    for (std::uint32_t at = 0; at < t.tokens.size(); ++at) {
      if (t.pending[at]) t.ids[at] += first_of[t.hashes[at] % kShards];
    }
    auto entry = std::make_shared<PageEntry>();
    PageSearchData& data = entry->data;
    if (keep_texts) data.text = std::move(t.text);
    data.negation_context = std::move(t.negation_context);
    const WikiPage& page = pages[i];
    data.lower_title = core::unicode_lower(page.title);
    if (const auto words = white_space_words(data.lower_title); !words.empty())
      data.first_title_word = std::string(words[0]);
    data.lower_aliases.reserve(page.aliases.size());
    for (const auto& a : page.aliases) data.lower_aliases.push_back(core::unicode_lower(a));
    data.terms.reserve(t.counts.size());
    for (const auto& [at, count] : t.counts) {
      data.terms.emplace_back(t.ids[at], count);
      data.length += count;
    }
    std::sort(data.terms.begin(), data.terms.end());
    if (!page.archived) {
      for (auto& name : seed_page_names(page))
        if (name.size() >= 3) entry->seed_names.push_back(std::move(name));
    }
    corpus->data_[i] = std::move(entry);
  });
  // The lists of the pages tokenized now, then merged with the kept pages' lists.
  // Each list gathered beside the others (their sums over every id are serial).
  std::array<PageLists, 2 + kFieldGroups> lists;
  run_in_stretches(lists.size(), 1, [&](std::size_t first_list, std::size_t end_list) {
    for (std::size_t list = first_list; list < end_list; ++list) {
      lists[list] = PageLists::gathered(
          fresh.size(), terms,
          [&](std::size_t k, auto&& f) {
            const PageTokens& t = tokens[k];
            if (list == 0) {
              for (const auto& [at, count] : t.counts) f(t.ids[at]);
              for (const auto at : t.others) f(t.ids[at]);
            } else if (list == 1) {
              for (const auto at : t.whole_words) f(t.ids[at]);
            } else {
              for (const auto at : t.field_words[list - 2]) f(t.ids[at]);
            }
          },
          [&](std::size_t k) { return fresh[k]; });
    }
  });
  release_tokens(std::move(tokens));
  for (std::size_t i = 0; i < n; ++i)
    if (kept(i)) corpus->data_[i] = previous->data_[corpus->unchanged_from_[i]];

  static const PageLists kNoLists;
  run_in_stretches(lists.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t list = begin; list < end; ++list) {
      PageLists& into = list == 0   ? corpus->postings_
                        : list == 1 ? corpus->whole_words_
                                    : corpus->field_postings_[list - 2];
      const PageLists& old = !previous   ? kNoLists
                             : list == 0 ? previous->postings_
                             : list == 1 ? previous->whole_words_
                                         : previous->field_postings_[list - 2];
      into.merge(old, old_to_new, std::move(lists[list]), terms);
    }
  });
  // The rest reads the lists and the pages only, each part on a thread of its own.
  const auto statistics = [&] {
    // The document frequency of a corpus term is its number of pages; the lengths are summed in
    // page order, as the statistics define it.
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
    // Ranked here, where it keeps nothing waiting, rather than by the first search to expand a
    // word.
    corpus->terms_by_weight();
  };
  const auto relation_words = [&] {
    // Pages rewritten in place with the same relation types leave the relation words as they
    // were.
    bool same_relation_types = previous && previous->size() == n;
    for (std::size_t i = 0; i < n && same_relation_types; ++i) {
      if (corpus->unchanged_from_[i] == i) continue;
      const auto types = [](const WikiPage& page) {
        std::set<std::string_view> out;
        for (const auto& r : page.relations) out.insert(r.relation);
        return out;
      };
      same_relation_types = !kept(i) && types(pages[i]) == types(previous->pages()[i]);
    }
    corpus->relation_vocab_ =
        same_relation_types ? previous->relation_vocab_ : relation_term_vocabulary(pages);
  };
  const auto seed_names = [&] {
    for (std::size_t i = 0; i < n; ++i) {
      for (const auto& name : corpus->data_[i]->seed_names) {
        const std::string_view first = std::string_view(name).substr(0, name.find(' '));
        corpus->seed_names_[first].push_back(SeedName{static_cast<std::uint32_t>(i), name});
      }
    }
  };
  const auto ids = [&] {
    corpus->by_id_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) corpus->by_id_[pages[i].id] = i;
  };
  run_in_stretches(5, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t part = begin; part < end; ++part) {
      switch (part) {
        case 0:
          corpus->fill_posting_counts();
          break;
        case 1:
          statistics();
          break;
        case 2:
          relation_words();
          break;
        case 3:
          seed_names();
          break;
        default:
          ids();
          break;
      }
    }
  });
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

void SearchCorpus::fill_posting_counts() {
  // A corpus term's postings are the pages whose terms hold it, in page order: each page's
  // counts go to the next free place of each of its terms.
  posting_counts_.assign(postings_.total(), 0);
  std::vector<std::uint32_t> next(vocabulary_->size(), 0);
  for (const auto& entry : data_) {
    for (const auto& [id, count] : entry->data.terms) {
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
                      PageLists added, std::size_t terms) {
  if (old.pages_.empty()) {
    *this = std::move(added);
    starts_.resize(terms + 1, static_cast<std::uint32_t>(pages_.size()));
    return;
  }
  // Each id's list: the moved pages of the old one merged with the added ones (both ascending).
  starts_.assign(terms + 1, 0);
  pages_.clear();
  pages_.reserve(old.pages_.size() + added.pages_.size());
  for (std::size_t id = 0; id < terms; ++id) {
    const auto moved = old.of(static_cast<TermId>(id));
    const auto more = added.of(static_cast<TermId>(id));
    const std::uint32_t* a = more.data();
    const std::uint32_t* a_end = a + more.size();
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
  bytes += postings_.memory_bytes() + whole_words_.memory_bytes() + posting_counts_.capacity();
  for (const auto& lists : field_postings_) bytes += lists.memory_bytes();
  return bytes;
}

}  // namespace zentova::memory
