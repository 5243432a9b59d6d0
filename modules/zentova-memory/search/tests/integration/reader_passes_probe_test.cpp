// The reader passes through the memory probe on a small wiki: five dated hiking trips beside a
// boots review that is lexically stronger than most of them, and three dated job pages.

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

const std::string kProbe =
    std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/memory-probe/zentova_memory_probe";

class ReaderPassesProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "memory";
    testsupport::write_trips_and_jobs_wiki(root_ / "wiki" / "notes");
  }

  // The probe's answer with the two passes switched by `off` ("1" switches both off).
  core::Json search(const std::string& query, const std::string& off = "0") {
    core::ProcessSpec s;
    s.program = kProbe;
    s.args = {"--root", root_.string(), "search", "--limit", "5", query};
    s.env_overrides = {{"HOME", home_.path().string()},
                       {"ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()},
                       {"ZENTOVA_MEMORY_DISABLE_READER_RERANKER", off},
                       {"ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR", off}};
    s.timeout = std::chrono::seconds(60);
    auto out = core::run_process(s);
    EXPECT_TRUE(out && out->exit_code == 0);
    if (!out) return {};
    auto json = core::parse_json(out->stdout_text);
    EXPECT_TRUE(json) << out->stdout_text;
    return json ? *json : core::Json();
  }

  static std::vector<std::string> ids(const core::Json& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r["page"]["id"]);
    return out;
  }

  static bool has(const core::Json& result, std::string_view label) {
    for (const auto& m : result["matchedOn"])
      if (m == label) return true;
    return false;
  }

  // No vector signal anywhere: the search mode is lexical.
  static bool lexical_mode(const core::Json& results) {
    for (const auto& r : results)
      for (const auto& s : r["signals"])
        if (s["mode"] == "vector") return false;
    return true;
  }

  testsupport::TempHome home_;
  std::filesystem::path root_;
};

using Ids = std::vector<std::string>;

TEST_F(ReaderPassesProbe, CountQuestionPromotesTheTripsAboveTheReview) {
  const std::string q = "how many times did I go hiking";
  // Lexically the review is second, above four of the trips.
  const auto lexical = search(q, "1");
  ASSERT_EQ(lexical.size(), 5u);
  EXPECT_EQ(ids(lexical)[0], "trip-2");
  EXPECT_EQ(ids(lexical)[1], "boots-review");
  for (const auto& r : lexical)
    for (const auto& s : r["signals"]) EXPECT_EQ(s["mode"], "lexical");
  // The lexical excerpt, not a reader chunk.
  EXPECT_EQ(lexical[1]["excerpt"].get<std::string>().rfind("Hiking boots review", 0),
            std::string::npos);

  // Reranked, the review keeps second place; the selector then moves four trips above it.
  const auto both = search(q);
  EXPECT_EQ(ids(both), (Ids{"trip-2", "trip-4", "trip-3", "trip-1", "trip-5"}));
  EXPECT_FALSE(has(both[0], "evidence_selector"));
  for (std::size_t i = 1; i < both.size(); ++i) {
    EXPECT_TRUE(has(both[i], "evidence_selector")) << i;
    EXPECT_TRUE(has(both[i], "reader_reranker")) << i;
  }
  EXPECT_TRUE(lexical_mode(both));
}

TEST_F(ReaderPassesProbe, CurrentJobPutsTheNewestFirst) {
  const auto both = search("what is my current job");
  ASSERT_EQ(ids(both), (Ids{"job-cobalt", "job-birch", "job-acme"}));
  // Equal pages apart from their dates: the bonuses 48, 32 and 16 set them apart.
  EXPECT_NEAR(both[0]["score"].get<double>() - both[1]["score"].get<double>(), 16, 1e-9);
  EXPECT_NEAR(both[1]["score"].get<double>() - both[2]["score"].get<double>(), 16, 1e-9);
  for (const auto& r : both) {
    ASSERT_TRUE(has(r, "reader_reranker"));
    const auto& signals = r["signals"];
    const auto reader = std::find_if(signals.begin(), signals.end(),
                                     [](const auto& s) { return s["label"] == "reader_reranker"; });
    ASSERT_NE(reader, signals.end());
    EXPECT_EQ((*reader)["mode"], "reranker");
    EXPECT_NE((*reader)["detail"].get<std::string>().find("currentness_recency"),
              std::string::npos);
  }
  // Switched off: no reader signal, the lexical tie kept.
  const auto off = search("what is my current job", "1");
  for (const auto& r : off) EXPECT_FALSE(has(r, "reader_reranker"));
  EXPECT_TRUE(lexical_mode(both));
}

TEST_F(ReaderPassesProbe, IndexedAndExhaustiveAgree) {
  for (const std::string q :
       {"how many times did I go hiking", "what is my current job", "list all trips in order"}) {
    core::ProcessSpec s;
    s.program = kProbe;
    s.env_overrides = {{"HOME", home_.path().string()},
                       {"ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()}};
    s.timeout = std::chrono::seconds(60);
    s.args = {"--root", root_.string(), "search", q};
    const auto indexed = core::run_process(s);
    s.args = {"--root", root_.string(), "search", "--exhaustive", q};
    const auto exhaustive = core::run_process(s);
    ASSERT_TRUE(indexed && exhaustive);
    EXPECT_EQ(indexed->stdout_text, exhaustive->stdout_text) << q;
  }
}

}  // namespace
}  // namespace zentova::memory
