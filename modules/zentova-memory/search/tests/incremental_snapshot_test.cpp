// Snapshots built beside the previous one (unchanged pages keep their data and term ids, the
// vocabulary only grows) against snapshots built from scratch over the same pages: the same
// statistics, postings and substring answers by token text, and the same search results.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "modules/zentova-memory/search/lexical_search.hpp"
#include "modules/zentova-memory/search/search_corpus.hpp"
#include "modules/zentova-memory/search/search_records.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

std::vector<std::uint32_t> as_vector(std::span<const std::uint32_t> pages) {
  return {pages.begin(), pages.end()};
}

// The tokens holding `part` that some page holds, as texts.
std::set<std::string> live_tokens_containing(const SearchCorpus& c, std::string_view part) {
  std::set<std::string> out;
  for (const TermId id : c.tokens_containing(part)) {
    bool live = !c.postings(id).empty();
    for (std::size_t g = 0; g < kFieldGroups && !live; ++g)
      live = !c.field_postings(static_cast<FieldGroup>(g), id).empty();
    if (live) out.insert(c.term(id));
  }
  return out;
}

void expect_same_index(const SearchCorpus& next, const SearchCorpus& fresh,
                       const std::string& when) {
  ASSERT_EQ(next.size(), fresh.size()) << when;
  EXPECT_EQ(next.average_length(), fresh.average_length()) << when;
  EXPECT_EQ(next.relation_vocabulary(), fresh.relation_vocabulary()) << when;
  for (std::size_t p = 0; p < fresh.size(); ++p) {
    const auto& a = next.data(p);
    const auto& b = fresh.data(p);
    std::map<std::string, std::uint32_t> terms_a;
    std::map<std::string, std::uint32_t> terms_b;
    for (const auto& [id, count] : a.terms) terms_a[next.term(id)] = count;
    for (const auto& [id, count] : b.terms) terms_b[fresh.term(id)] = count;
    ASSERT_EQ(terms_a, terms_b) << when << ": page " << p;
    ASSERT_TRUE(std::is_sorted(a.terms.begin(), a.terms.end())) << when;
    EXPECT_EQ(a.length, b.length) << when;
    EXPECT_EQ(a.negation_context, b.negation_context) << when;
    EXPECT_EQ(a.lower_title, b.lower_title) << when;
    EXPECT_EQ(a.lower_aliases, b.lower_aliases) << when;
    EXPECT_EQ(a.first_title_word, b.first_title_word) << when;
  }
  std::mt19937_64 rng(fresh.size());
  for (TermId id = 0; id < fresh.vocabulary_size(); ++id) {
    const std::string& token = fresh.term(id);
    const TermId other = next.id_of(token);
    ASSERT_NE(other, kNoTerm) << when << ": " << token;
    ASSERT_EQ(next.df(other), fresh.df(id)) << when << ": " << token;
    if (fresh.is_corpus_term(id)) {
      ASSERT_EQ(next.smoothed_idf(other), fresh.smoothed_idf(id)) << when << ": " << token;
    }
    ASSERT_EQ(as_vector(next.postings(other)), as_vector(fresh.postings(id)))
        << when << ": " << token;
    for (std::size_t g = 0; g < kFieldGroups; ++g) {
      const auto group = static_cast<FieldGroup>(g);
      ASSERT_EQ(as_vector(next.field_postings(group, other)),
                as_vector(fresh.field_postings(group, id)))
          << when << ": " << token;
    }
    if (token.size() <= SearchCorpus::kWholeWordBytes) {
      for (std::size_t p = 0; p < fresh.size(); ++p)
        ASSERT_EQ(next.whole_word_on_page(p, token), fresh.whole_word_on_page(p, token)) << when;
    }
    if (id % 97 == 0) {
      const std::size_t from = rng() % token.size();
      const std::string part = token.substr(from, 1 + rng() % (token.size() - from));
      ASSERT_EQ(live_tokens_containing(next, part), live_tokens_containing(fresh, part))
          << when << ": '" << part << "'";
    }
  }
  // Tokens of pages gone stay in the vocabulary but lead nowhere.
  for (TermId id = 0; id < next.vocabulary_size(); ++id) {
    if (fresh.id_of(next.term(id)) != kNoTerm) continue;
    ASSERT_EQ(next.df(id), 0u) << when;
    ASSERT_TRUE(next.postings(id).empty()) << when;
  }
}

TEST(IncrementalSnapshot, SameAsFreshBuildsOverRandomEdits) {
  testsupport::TempHome home;
  auto corpus =
      testsupport::generate_memory_corpus(home.path() / "memory", {.pages = 120, .seed = 3});
  WorkspaceConfig config;
  config.root = home.path() / "memory";
  auto ws = MemoryWorkspace::create(config);
  ASSERT_TRUE(ws);
  std::vector<std::string> queries;
  for (std::size_t i = 0; i < corpus.queries.size(); i += 20)
    queries.push_back(corpus.queries[i].query);

  PageFileCache cache;
  ASSERT_TRUE(ws->load_all_pages(cache));
  const auto shared = [&] {
    return std::shared_ptr<const std::vector<WikiPage>>(cache.loaded, &cache.loaded->pages);
  };
  auto snapshot = SearchCorpus::build(shared(), false);
  std::mt19937_64 rng(17);
  for (int round = 0; round < 30; ++round) {
    std::string what;
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
      what += testsupport::apply_random_memory_edit(corpus, rng) + "; ";
    const auto changed = ws->load_all_pages(cache);
    ASSERT_TRUE(changed) << what;
    if (!*changed) continue;
    const auto before = snapshot;
    snapshot = SearchCorpus::build_next(shared(), *before, cache.unchanged_from);
    for (std::size_t p = 0; p < snapshot->size(); ++p) {
      const std::size_t was = snapshot->previous_position(p);
      if (was != kNoPreviousPage) {
        ASSERT_TRUE(before->pages()[was] == snapshot->pages()[p]);
      }
    }
    const auto fresh = SearchCorpus::build(cache.loaded->pages, false);
    expect_same_index(*snapshot, *fresh, what);
    if (round % 10 == 9) {
      for (const auto& q : queries) {
        ASSERT_EQ(search_results_json(search_corpus(*snapshot, q, 10, SearchWalk::Indexed)),
                  search_results_json(search_corpus(*fresh, q, 10, SearchWalk::Exhaustive)))
            << what << ": " << q;
      }
    }
  }
}

}  // namespace
}  // namespace zentova::memory
