// `zentova --cli --json memory search` over the wiki the memory probe's reader test uses: five
// dated hiking trips beside a boots review that is lexically stronger than most of them, and
// three dated job pages. The executable runs as a child process in a temporary HOME.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/memory_corpus/memory_corpus.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;
using Ids = std::vector<std::string>;

class MemoryCliReaderTest : public ::testing::Test {
 protected:
  testsupport::TempDir root;
  fs::path home = root.path() / "home";
  fs::path notes = home / ".zentova" / "zentova_memory" / "wiki" / "notes";
  const std::string program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";

  void SetUp() override { testsupport::write_trips_and_jobs_wiki(notes); }

  // The search's hits, with both reader passes switched by `off` ("1" switches both off).
  Json search(const std::string& query, const std::string& off = "0") const {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = {"--cli", "--json", "memory", "search", query, "--limit", "5"};
    spec.env = std::map<std::string, std::string>{
        {"HOME", home.string()},
        {"PATH", "/usr/bin:/bin"},
        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
        {"ZENTOVA_LOG_PATH", (root.path() / "log").string()},
        {"APP_LOG_SQLITE_PATH", (root.path() / "logs.sqlite").string()},
        {"ZENTOVA_MEMORY_DISABLE_READER_RERANKER", off},
        {"ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR", off}};
    spec.cwd = root.path().string();
    spec.timeout = std::chrono::seconds(120);
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    if (!out) return Json();
    EXPECT_EQ(out->exit_code, 0) << out->stderr_text;
    const Json envelope = Json::parse(out->stdout_text);
    EXPECT_EQ(envelope.value("status", ""), "ok") << envelope.dump();
    return envelope.value("result", Json()).value("results", Json::array());
  }

  // Page ids without the mount's namespace.
  static Ids ids(const Json& results) {
    Ids out;
    for (const auto& r : results) {
      std::string id = r["page"]["id"];
      if (const auto at = id.rfind("::"); at != std::string::npos) id.erase(0, at + 2);
      out.push_back(std::move(id));
    }
    return out;
  }

  static bool matched_on(const Json& result, std::string_view label) {
    for (const auto& m : result["matchedOn"])
      if (m == label) return true;
    return false;
  }

  static const Json* signal(const Json& result, std::string_view label) {
    for (const auto& s : result["signals"])
      if (s["label"] == label) return &s;
    return nullptr;
  }
};

TEST_F(MemoryCliReaderTest, CountQuestionPrintsTheProbesOrderWithReaderSignals) {
  const std::string q = "how many times did I go hiking";
  // The lexical order the passes start from: the review second, above four of the trips.
  const Json lexical = search(q, "1");
  ASSERT_EQ(lexical.size(), 5u);
  EXPECT_EQ(ids(lexical)[0], "trip-2");
  EXPECT_EQ(ids(lexical)[1], "boots-review");
  for (const auto& r : lexical) EXPECT_EQ(signal(r, "reader_reranker"), nullptr);

  const Json both = search(q);
  ASSERT_EQ(ids(both), (Ids{"trip-2", "trip-4", "trip-3", "trip-1", "trip-5"}));
  for (std::size_t i = 0; i < both.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(matched_on(both[i], "reader_reranker"));
    EXPECT_EQ(matched_on(both[i], "evidence_selector"), i > 0);
    const Json* reader = signal(both[i], "reader_reranker");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ((*reader)["mode"], "reranker");
    EXPECT_GE((*reader)["score"].get<double>(), 5);
    EXPECT_EQ(
        (*reader)["detail"].get<std::string>().rfind("query-aware candidate rerank; matched ", 0),
        0u);
    // The excerpt is the page's reader chunk, not the lexical one.
    EXPECT_NE(both[i]["excerpt"].get<std::string>().find("I went hiking"), std::string::npos);
  }
}

TEST_F(MemoryCliReaderTest, CurrentJobQuestionPutsTheNewestJobFirst) {
  const Json both = search("what is my current job");
  ASSERT_EQ(ids(both), (Ids{"job-cobalt", "job-birch", "job-acme"}));
  for (const auto& r : both) {
    const Json* reader = signal(r, "reader_reranker");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ((*reader)["mode"], "reranker");
    EXPECT_NE((*reader)["detail"].get<std::string>().find("currentness_recency"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace zentova::cli
