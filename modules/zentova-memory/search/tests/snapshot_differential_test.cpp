// The cached, indexed search against a fresh load scanned page by page: the same JSON for every
// query and limit, before and after random edits of the files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <random>
#include <thread>

#include "modules/zentova-memory/search/lexical_search.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

using testsupport::MemoryCorpus;

std::vector<std::string> extra_queries() {
  std::string long_relation = "who reports to";
  for (int i = 0; i < 2000; ++i) long_relation += " word" + std::to_string(i % 50);
  return {"",
          "   ",
          "who",
          "a",
          "kayak!",
          "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xB8\x96\xE7\x95\x8C",
          "M\xC3\xBC"
          "ller",
          "notes about the design",
          "what is my",
          long_relation,
          std::string("null\0byte", 9),
          "\xFF\xFE broken utf8"};
}

class SnapshotDifferential : public ::testing::Test {
 protected:
  void SetUp() override { open_corpus({.pages = 150, .seed = 7}); }

  void open_corpus(const testsupport::MemoryCorpusOptions& options) {
    root_ = home_.path() / "memory";
    corpus_ = testsupport::generate_memory_corpus(root_, options);
    WorkspaceConfig config;
    config.root = root_;
    auto workspace = MemoryWorkspace::create(config);
    ASSERT_TRUE(workspace) << workspace.error().message();
    workspace_.emplace(std::move(*workspace));
    for (const auto& q : corpus_.queries) {
      if (q.kind == "title" || q.kind == "rare" || q.kind == "fact") light_.push_back(q.query);
    }
  }

  // Every class of query; the long pastes and the commonest words (whose expansion visits most
  // terms of most pages) are sampled.
  std::vector<std::string> queries(std::size_t stride) const {
    std::vector<std::string> out = extra_queries();
    std::map<std::string, std::size_t> taken;
    for (std::size_t i = 0; i < corpus_.queries.size(); i += stride) {
      const auto& q = corpus_.queries[i];
      const bool heavy = q.kind == "paste" || q.kind == "common" || q.kind == "pair";
      if (heavy && taken[q.kind]++ >= 3) continue;
      out.push_back(q.query);
    }
    return out;
  }

  // Every query at every limit: the indexed snapshot equals a fresh exhaustive scan.
  void expect_same(const std::vector<std::string>& queries, const std::string& when,
                   const std::vector<std::size_t>& limits = {1, 5, 24, 50}) {
    auto loaded = workspace_->load_all_pages();
    ASSERT_TRUE(loaded);
    const auto fresh = SearchCorpus::build(std::move(loaded->pages));
    for (const auto& query : queries) {
      for (const std::size_t limit : limits) {
        auto indexed = search_memory(*workspace_, query, limit);
        ASSERT_TRUE(indexed) << indexed.error().message();
        const auto expected = search_corpus(*fresh, query, limit, SearchWalk::Exhaustive);
        ASSERT_EQ(search_results_json(*indexed), search_results_json(expected))
            << when << ": query '" << query.substr(0, 80) << "' limit " << limit;
      }
    }
  }

  testsupport::TempHome home_;
  std::filesystem::path root_;
  MemoryCorpus corpus_;
  std::optional<MemoryWorkspace> workspace_;
  std::vector<std::string> light_;  // quick queries for the threads
};

TEST_F(SnapshotDifferential, SameResultsBeforeAndAfterEdits) {
  expect_same(queries(1), "initial");
  std::mt19937_64 rng(42);
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 50; ++i) {
      const std::string what = testsupport::apply_random_memory_edit(corpus_, rng);
      // Half the edits look old: the stamp alone must reveal them.
      if (i % 2 == 0) {
        for (const auto& page : corpus_.pages) {
          if (what.find(page.id) == std::string::npos || !std::filesystem::exists(page.path))
            continue;
          const timespec times[2] = {{0, UTIME_OMIT},
                                     {1'600'000'000 + static_cast<long>(rng() % 1000), 0}};
          ::utimensat(AT_FDCWD, page.path.c_str(), times, 0);
        }
      }
      if (i % 10 == 0) expect_same({light_[rng() % light_.size()]}, what, {5});
    }
    expect_same(queries(round == 3 ? 1 : 7), "after round " + std::to_string(round),
                round == 3 ? std::vector<std::size_t>{1, 5, 24, 50} : std::vector<std::size_t>{24});
  }
}

TEST_F(SnapshotDifferential, RelatedTermsAgreeAcrossWalks) {
  // Every word of every query, alone and beside the query's other words: words on most pages
  // (tallied term by term), rare and made-up words whose pieces are common, short words.
  auto loaded = workspace_->load_all_pages();
  ASSERT_TRUE(loaded);
  const auto corpus = SearchCorpus::build(std::move(loaded->pages));
  std::map<std::string, std::vector<std::string>> words;  // word -> the query's words
  for (const auto& q : corpus_.queries) {
    if (q.kind == "paste") continue;
    const auto analysed = analyze_query(q.query, *corpus, SearchWalk::Exhaustive);
    for (const auto& w : analysed.words) words.emplace(w, analysed.words);
  }
  for (const auto* extra : {"zzzzbronk", "the", "st", "notes", "xq"})
    words.emplace(extra, std::vector<std::string>{});
  ASSERT_GT(words.size(), 20u);
  for (const auto& [word, query_words] : words) {
    for (const auto& excluded : {std::vector<std::string>{word}, query_words}) {
      ASSERT_EQ(related_query_terms(word, excluded, *corpus, SearchWalk::Indexed),
                related_query_terms(word, excluded, *corpus, SearchWalk::Exhaustive))
          << word;
    }
  }
}

// The reader questions with both reader passes on: the indexed search reads the snapshot's page
// memos (built by the first search, read by the second), the exhaustive walk builds its own.
class ReaderDifferential : public SnapshotDifferential {
 protected:
  void SetUp() override {
    ::unsetenv("ZENTOVA_MEMORY_DISABLE_READER_RERANKER");
    ::unsetenv("ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR");
    ::unsetenv("ZENTOVA_MEMORY_EVIDENCE_PACK_LIMIT");
    open_corpus({.pages = 400, .seed = 9, .reader_questions = true});
    for (const auto& q : corpus_.queries) {
      if (q.kind.rfind("reader_", 0) == 0) reader_.push_back(q.query);
    }
  }
  std::vector<std::string> reader_;
};

TEST_F(ReaderDifferential, SameResultsWithMemosColdWarmAndAfterEdits) {
  ASSERT_GE(reader_.size(), 40u);
  expect_same(reader_, "cold memos", {5, 10});
  // The indexed searches left their pages' memos in the snapshot; the next ones read them.
  auto snapshot = current_search_snapshot(*workspace_);
  ASSERT_TRUE(snapshot);
  const std::size_t built = (*snapshot)->reader_memos().built_count();
  EXPECT_GT(built, 0u);
  expect_same(reader_, "warm memos", {5, 10});
  EXPECT_EQ((*snapshot)->reader_memos().built_count(), built);
  std::mt19937_64 rng(3);
  std::string edits;
  for (int i = 0; i < 30; ++i) edits += testsupport::apply_random_memory_edit(corpus_, rng) + "; ";
  expect_same(reader_, "after edits: " + edits.substr(0, 200), {10});
}

TEST_F(ReaderDifferential, ARefreshKeepsTheMemosOfUnchangedPages) {
  expect_same(reader_, "cold memos", {5});
  auto before = current_search_snapshot(*workspace_);
  ASSERT_TRUE(before);
  const std::size_t built = (*before)->reader_memos().built_count();
  ASSERT_GT(built, 0u);
  std::mt19937_64 rng(5);
  const std::string edit = testsupport::apply_random_memory_edit(corpus_, rng);
  auto after = current_search_snapshot(*workspace_);
  ASSERT_TRUE(after);
  ASSERT_NE(after->get(), before->get()) << edit;
  // Before any search of the new snapshot, the pages the edit left alone have their memos.
  const std::size_t carried = (*after)->reader_memos().built_count();
  EXPECT_GT(carried, 0u) << edit;
  EXPECT_LE(carried, built) << edit;
  expect_same(reader_, "after " + edit, {5, 10});
}

TEST_F(SnapshotDifferential, SearchesDuringWrites) {
  // Eight threads search while pages are rewritten; every answer is a whole snapshot's answer
  // (no error, no torn result) and the last search after the writes sees the final state.
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::jthread> searchers;
  for (int t = 0; t < 8; ++t) {
    searchers.emplace_back([&, t] {
      std::size_t i = static_cast<std::size_t>(t);
      while (!done) {
        const auto& q = light_[i++ % light_.size()];
        auto results = search_memory(*workspace_, q, 10);
        if (!results || results->size() > 10) ++failures;
      }
    });
  }
  std::mt19937_64 rng(5);
  for (int i = 0; i < 40; ++i) testsupport::apply_random_memory_edit(corpus_, rng);
  done = true;
  searchers.clear();
  EXPECT_EQ(failures, 0);
  expect_same(queries(10), "after concurrent writes");
}

}  // namespace
}  // namespace zentova::memory
