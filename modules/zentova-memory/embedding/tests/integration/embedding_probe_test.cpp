// The probe's embeddings and embedding-atlas commands over a fixture wiki with the provider of this
// build, and python3 as an independent check of the text hashes and the similarities.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "modules/zentova-memory/embedding/embedding_provider.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

const std::string kProbe =
    std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/memory-probe/zentova_memory_probe";

void put(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes index/embeddings.json for the fixture pages with python3's own FNV-1a of each page's
// embedding text and fixed vectors, and prints the cosine of every pair.
constexpr const char* kPythonIndex = R"PY(
import json, math, os, struct, sys
root, model = sys.argv[1], sys.argv[2]
pages = json.loads(sys.stdin.read())
def fnv1a(data):
    h = 14695981039346656037
    for b in data:
        h ^= b
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h
def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]
entries, vectors = [], {}
for p in sorted(pages, key=lambda p: p["id"].encode()):
    value = "\n".join([p["valueKey"], p["valueSummary"], p["valueText"]])
    text = "\n".join([p["title"], p["summary"], p["body"], p["area"], p["category"], "", "", value, ""])
    v = [f32(x) for x in p["vector"]]
    vectors[p["id"]] = v
    entries.append({"pageId": p["id"], "pageUpdatedAt": p["updatedAt"],
                    "textHash": fnv1a(text.encode()), "vector": v})
index = {"version": 1, "modelId": model, "dimension": len(entries[0]["vector"]),
         "generatedAt": "2026-01-01T00:00:00+00:00", "entries": entries}
os.makedirs(root + "/index", exist_ok=True)
with open(root + "/index/embeddings.json", "w") as f:
    f.write(json.dumps(index, indent=2))
cos = {}
for a in vectors:
    for b in vectors:
        if a != b:
            va, vb = vectors[a], vectors[b]
            dot = sum(x * y for x, y in zip(va, vb))
            cos[a + " " + b] = dot / (math.sqrt(sum(x * x for x in va)) * math.sqrt(sum(y * y for y in vb)))
print(json.dumps(cos))
)PY";

class EmbeddingProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "memory";
    pages_ = core::Json::parse(R"([
      {"id": "kayak::trip", "title": "Kayak trip", "summary": "Paddling the lake.",
       "body": "We rented a kayak.\n\nPaddled for hours.", "area": "life/outdoors",
       "category": "trips", "updatedAt": "2026-01-02T00:00:00+00:00",
       "valueKey": "kayak-note", "valueSummary": "Lake day", "valueText": "Two hours",
       "vector": [0.9, 0.1, 0.3, 0.0]},
      {"id": "canoe::trip", "title": "Canoe trip", "summary": "A river this time.",
       "body": "Café by the river — naïve paddlers.", "area": "life/outdoors",
       "category": "trips", "updatedAt": "2026-01-03T00:00:00+00:00",
       "valueKey": "canoe-note", "valueSummary": "River day", "valueText": "Gentle current",
       "vector": [0.8, 0.2, 0.35, 0.05]},
      {"id": "budget::q1", "title": "Budget", "summary": "Quarterly numbers.",
       "body": "Numbers and more numbers.", "area": "work/finance",
       "category": "reports", "updatedAt": "2026-01-04T00:00:00+00:00",
       "valueKey": "q1", "valueSummary": "Totals", "valueText": "Up 4%",
       "vector": [0.05, 0.9, -0.2, 0.4]}
    ])");
    for (const auto& p : pages_) {
      put(root_ / "wiki" / "notes" / (p["id"].get<std::string>().substr(0, 5) + ".md"),
          "---\nid: " + p["id"].get<std::string>() + "\ntitle: " + p["title"].get<std::string>() +
              "\nsummary: " + p["summary"].get<std::string>() + "\narea: " +
              p["area"].get<std::string>() + "\ncategory: " + p["category"].get<std::string>() +
              "\nupdatedAt: '" + p["updatedAt"].get<std::string>() +
              "'\nvalues:\n  - kind: fact\n    key: " + p["valueKey"].get<std::string>() +
              "\n    summary: " + p["valueSummary"].get<std::string>() + "\n    text: " +
              p["valueText"].get<std::string>() + "\n---\n" + p["body"].get<std::string>() + "\n");
    }
  }

  core::ProcessOutput run(std::vector<std::string> args) {
    core::ProcessSpec s;
    s.program = kProbe;
    s.args = {"--root", root_.string()};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env_overrides = {{"HOME", home_.path().string()},
                       {"ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()},
                       // The search's own answer, without the reader passes' rescoring.
                       {"ZENTOVA_MEMORY_DISABLE_READER_RERANKER", "1"},
                       {"ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR", "1"}};
    s.timeout = std::chrono::seconds(60);
    auto out = core::run_process(s);
    EXPECT_TRUE(out);
    return out ? *out : core::ProcessOutput{};
  }

  core::Json run_json(std::vector<std::string> args, std::string* err = nullptr) {
    auto out = run(std::move(args));
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    if (err != nullptr) *err = out.stderr_text;
    auto json = core::parse_json(out.stdout_text);
    EXPECT_TRUE(json) << out.stdout_text;
    return json ? *json : core::Json();
  }

  void expect_lexical_search() {
    const auto results = run_json({"search", "kayak"});
    ASSERT_TRUE(results.is_array());
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0]["page"]["id"], "kayak::trip");
    for (const auto& r : results) {
      for (const auto& s : r["signals"]) EXPECT_EQ(s["mode"], "lexical");
    }
  }

  std::filesystem::path index_path() const { return root_ / "index" / "embeddings.json"; }

  testsupport::TempHome home_;
  std::filesystem::path root_;
  core::Json pages_;
};

TEST_F(EmbeddingProbe, WithoutStoredVectorsTheAtlasIsUnavailableAndSearchLexical) {
  std::string err;
  const auto atlas = run_json({"embedding-atlas"}, &err);
  const std::string reason = "Invalid input: " + std::string(kLocalEmbeddingsUnavailable);
  EXPECT_EQ(atlas["status"], "unavailable");
  EXPECT_EQ(atlas["reason"], reason);
  EXPECT_EQ(atlas["modelId"], std::string(kLocalEmbeddingModelId));
  EXPECT_EQ(atlas["dimension"], 0);
  EXPECT_TRUE(atlas["generatedAt"].is_null());
  EXPECT_NE(err.find("memory embedding atlas unavailable: " + reason + "\n"), std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(index_path()));

  const auto warm = run({"embeddings"});
  EXPECT_EQ(warm.exit_code, 1);
  EXPECT_NE(warm.stderr_text.find("error: " + reason), std::string::npos) << warm.stderr_text;
  EXPECT_FALSE(std::filesystem::exists(index_path()));
  expect_lexical_search();
}

TEST_F(EmbeddingProbe, EntriesOfDeletedPagesOnlyGiveAReadyEmptyAtlasAndAnEmptyFile) {
  std::filesystem::remove_all(root_ / "wiki" / "notes");
  put(index_path(), R"({"version": 1, "modelId": ")" + std::string(kLocalEmbeddingModelId) +
                        R"(", "dimension": 2, "generatedAt": "2025-01-01T00:00:00+00:00",
      "entries": [{"pageId": "gone::1", "pageUpdatedAt": "t", "textHash": "0000000000000000",
                   "vector": [1, 0]},
                  {"pageId": "gone::2", "pageUpdatedAt": "t", "textHash": "0000000000000000",
                   "vector": [0, 1]}]})");
  const auto atlas = run_json({"embedding-atlas"});
  EXPECT_EQ(atlas["status"], "ready");
  EXPECT_TRUE(atlas["reason"].is_null());
  EXPECT_EQ(atlas["points"], core::Json::array());
  EXPECT_EQ(atlas["clusters"], core::Json::array());
  const auto stored = core::Json::parse(slurp(index_path()));
  EXPECT_EQ(stored["entries"], core::Json::array());
  EXPECT_EQ(stored["dimension"], 0);
  EXPECT_NE(stored["generatedAt"], "2025-01-01T00:00:00+00:00");
}

TEST_F(EmbeddingProbe, TruncatedFileGivesTheFixedReasonAndStaysAsItWas) {
  const std::string truncated = R"({"version": 1, "modelId": "x", "dimension": 2, "entr)";
  put(index_path(), truncated);
  std::string err;
  const auto atlas = run_json({"embedding-atlas"}, &err);
  EXPECT_EQ(atlas["status"], "unavailable");
  EXPECT_EQ(atlas["reason"],
            "The local memory embedding index could not be read. Please retry; it rebuilds "
            "automatically.");
  EXPECT_NE(err.find("memory embedding atlas unavailable: Failed to parse JSON at " +
                     index_path().string()),
            std::string::npos)
      << err;
  EXPECT_EQ(slurp(index_path()), truncated);
  expect_lexical_search();
  EXPECT_EQ(slurp(index_path()), truncated);
}

TEST_F(EmbeddingProbe, PythonHashesAndCosinesAgreeWithTheAtlas) {
  const auto script = home_.path() / "index.py";
  put(script, kPythonIndex);
  core::ProcessSpec py;
  py.program = "python3";
  py.args = {script.string(), root_.string(), std::string(kLocalEmbeddingModelId)};
  py.stdin_data = pages_.dump();
  py.timeout = std::chrono::seconds(60);
  auto ran = core::run_process(py);
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;
  const auto cosines = core::Json::parse(ran->stdout_text);
  const std::string written = slurp(index_path());

  // Every stored hash matches the page as this build loads it: the stub needs no new vector.
  const auto atlas = run_json({"embedding-atlas"});
  ASSERT_EQ(atlas["status"], "ready") << atlas.dump();
  EXPECT_EQ(slurp(index_path()), written);  // nothing changed, nothing written
  ASSERT_EQ(atlas["points"].size(), 3u);
  EXPECT_EQ(atlas["points"][0]["pageId"], "budget::q1");
  EXPECT_EQ(atlas["points"][0]["category"], "reports");
  std::size_t checked = 0;
  double largest = 0;
  for (const auto& p : atlas["points"]) {
    for (const char* axis : {"x", "y", "z"})
      largest = std::max(largest, std::abs(p[axis].get<double>()));
    for (const auto& n : p["neighbors"]) {
      const double expected =
          cosines[p["pageId"].get<std::string>() + " " + n["pageId"].get<std::string>()];
      // The reply holds the float's shortest text; sums may differ in order by a rounding step.
      EXPECT_NEAR(n["similarity"].get<double>(), expected, 2e-7)
          << p["pageId"] << " " << n["pageId"];
      ++checked;
    }
  }
  EXPECT_GE(checked, 3u);
  EXPECT_EQ(largest, 1.0);
  // The two trips are each other's strong neighbours; the budget stands alone.
  ASSERT_EQ(atlas["clusters"].size(), 2u);
  EXPECT_EQ(atlas["clusters"][1]["pageIds"], core::Json::parse(R"(["canoe::trip","kayak::trip"])"));

  const auto status = run_json({"embeddings"});
  EXPECT_EQ(status["entryCount"], 3);
  EXPECT_EQ(status["rebuilt"], 0);
  EXPECT_EQ(status["staleRemoved"], 0);
  EXPECT_EQ(status["dimension"], 4);
  EXPECT_EQ(status["indexPath"], index_path().string());
  const auto rewritten = core::Json::parse(slurp(index_path()));
  EXPECT_EQ(rewritten["generatedAt"], status["generatedAt"]);
  expect_lexical_search();
}

}  // namespace
}  // namespace zentova::memory
