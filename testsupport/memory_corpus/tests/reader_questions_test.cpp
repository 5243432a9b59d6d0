// The generator's reader questions: the same for a seed, off unless asked for, and every label a
// page that loads and holds the dated fact it was planted with.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::testsupport {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool is_reader(const MemoryCorpusQuery& q) { return q.kind.rfind("reader_", 0) == 0; }

// Every page file by id, read back from the disk.
std::map<std::string, std::string> files_by_id(const MemoryCorpus& corpus) {
  std::map<std::string, std::string> out;
  for (const auto& p : corpus.pages) out[p.id] = read_file(p.path);
  return out;
}

TEST(ReaderQuestions, OffByDefaultAndTheOtherClassesUnchangedWhenOn) {
  TempDir off_dir, on_dir;
  const auto off = generate_memory_corpus(off_dir.path(), {.pages = 1000, .seed = 4});
  const auto on =
      generate_memory_corpus(on_dir.path(), {.pages = 1000, .seed = 4, .reader_questions = true});
  for (const auto& q : off.queries) EXPECT_FALSE(is_reader(q)) << q.query;

  std::vector<std::string> off_queries, on_other;
  for (const auto& q : off.queries) off_queries.push_back(q.kind + "|" + q.query);
  for (const auto& q : on.queries)
    if (!is_reader(q)) on_other.push_back(q.kind + "|" + q.query);
  EXPECT_EQ(off_queries, on_other);
  // Pages are replaced, not added, while filler lasts; no other query's page is replaced.
  EXPECT_EQ(on.pages.size(), off.pages.size());
  std::set<std::string> on_ids;
  for (const auto& p : on.pages) on_ids.insert(p.id);
  for (const auto& q : off.queries)
    for (const auto& id : q.planted) EXPECT_TRUE(on_ids.count(id)) << id;
}

TEST(ReaderQuestions, SameForASeed) {
  TempDir a_dir, b_dir, c_dir;
  const MemoryCorpusOptions options{.pages = 300, .seed = 9, .reader_questions = true};
  const auto a = generate_memory_corpus(a_dir.path(), options);
  const auto b = generate_memory_corpus(b_dir.path(), options);
  ASSERT_EQ(a.queries.size(), b.queries.size());
  for (std::size_t i = 0; i < a.queries.size(); ++i) {
    EXPECT_EQ(a.queries[i].query, b.queries[i].query);
    EXPECT_EQ(a.queries[i].planted, b.queries[i].planted);
    EXPECT_EQ(a.queries[i].planted_facts, b.queries[i].planted_facts);
  }
  EXPECT_EQ(files_by_id(a), files_by_id(b));

  auto other_seed = options;
  other_seed.seed = 10;
  const auto c = generate_memory_corpus(c_dir.path(), other_seed);
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.queries.size() && i < c.queries.size(); ++i)
    if (is_reader(a.queries[i]) && a.queries[i].planted_facts == c.queries[i].planted_facts) ++same;
  EXPECT_EQ(same, 0u);
}

TEST(ReaderQuestions, LabelsAreLoadedPagesHoldingThePlantedFacts) {
  TempDir dir;
  const auto corpus = generate_memory_corpus(dir.path() / "root",
                                             {.pages = 200, .seed = 3, .reader_questions = true});
  memory::WorkspaceConfig config;
  config.root = dir.path() / "root";
  auto ws = memory::MemoryWorkspace::create(config);
  ASSERT_TRUE(ws);
  auto loaded = ws->load_all_pages();
  ASSERT_TRUE(loaded);
  std::map<std::string, const memory::WikiPage*> pages;
  for (const auto& p : loaded->pages) pages[p.id] = &p;
  // 200 pages hold too little filler for every question: the rest are added.
  EXPECT_EQ(pages.size(), corpus.pages.size());

  std::map<std::string, int> per_class;
  for (const auto& q : corpus.queries) {
    if (!is_reader(q)) continue;
    ++per_class[q.kind];
    ASSERT_FALSE(q.planted.empty()) << q.query;
    ASSERT_EQ(q.planted.size(), q.planted_facts.size()) << q.query;
    for (std::size_t i = 0; i < q.planted.size(); ++i) {
      const auto it = pages.find(q.planted[i]);
      ASSERT_NE(it, pages.end()) << q.query << ": " << q.planted[i];
      const auto& page = *it->second;
      EXPECT_NE(page.body.find(q.planted_facts[i]), std::string::npos) << q.query;
      EXPECT_TRUE(page.relevant_at.has_value()) << q.query;
      ASSERT_FALSE(page.timeline.empty()) << q.query;
      EXPECT_NE(q.planted_facts[i].find(page.timeline.front().at), std::string::npos);
    }
    if (q.kind == "reader_current") {
      // One label, the newest of the dated pages sharing the question's subject.
      ASSERT_EQ(q.planted.size(), 1u);
      const auto& newest = *pages.at(q.planted[0]);
      const std::string subject = q.query.substr(std::string("what is my current ").size());
      for (const auto& [id, p] : pages) {
        if (p->relevant_at && p->title.rfind(subject + " with ", 0) == 0) {
          EXPECT_LE(*p->relevant_at, *newest.relevant_at) << q.query << ": " << id;
        }
      }
    }
  }
  for (const char* kind : {"reader_count", "reader_order", "reader_current", "reader_duration",
                           "reader_when", "reader_weekday", "reader_list", "reader_recommend"})
    EXPECT_EQ(per_class[kind], 10) << kind;
}

}  // namespace
}  // namespace zentova::testsupport
