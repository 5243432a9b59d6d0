// The probe's search commands on a fixture wiki, and search-loop beside a shell that adds, edits
// and removes page files between two lines of input.

#include <gtest/gtest.h>

#include <fstream>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

const std::string kProbe =
    std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/memory-probe/zentova_memory_probe";

void put(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class SearchProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = home_.path() / "memory";
    const auto wiki = root_ / "wiki";
    put(wiki / "people/dana-whitfield.md",
        "---\nid: dana\ntitle: Dana Whitfield\nentityKind: person\narea: work/team\n"
        "summary: Head of design.\n---\nDana leads the design group.\n");
    put(wiki / "people/sam-ortega.md",
        "---\nid: sam\ntitle: Sam Ortega\nentityKind: person\narea: work/team\n"
        "summary: Product designer.\nrelations:\n  - relation: reports_to\n    target: dana\n"
        "---\nSam joined in March.\n");
    put(wiki / "notes/kayak.md",
        "---\nid: kayak-trip\ntitle: Kayak trip\narea: life/outdoors\ntags: [outdoors, kayak]\n"
        "summary: Paddling the lake.\n---\nWe rented a kayak and paddled for hours.\n");
    put(wiki / "notes/paddle.md",
        "---\nid: paddle\ntitle: Paddle gear\narea: life/outdoors\n"
        "summary: A list of gear for kayaking.\n---\nPaddles, life vests and a dry bag.\n");
  }

  core::ProcessSpec spec(std::vector<std::string> args, std::optional<std::string> input = {},
                         bool reader_passes = false) {
    core::ProcessSpec s;
    s.program = kProbe;
    s.args = {"--root", root_.string()};
    s.args.insert(s.args.end(), args.begin(), args.end());
    s.env_overrides = {{"HOME", home_.path().string()},
                       {"ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()}};
    // The lexical answer unless a test asks for the reader passes.
    if (!reader_passes) {
      s.env_overrides.emplace("ZENTOVA_MEMORY_DISABLE_READER_RERANKER", "1");
      s.env_overrides.emplace("ZENTOVA_MEMORY_DISABLE_EVIDENCE_SELECTOR", "1");
    }
    s.stdin_data = std::move(input);
    s.timeout = std::chrono::seconds(60);
    return s;
  }

  core::Json run_json(std::vector<std::string> args) {
    auto out = core::run_process(spec(std::move(args)));
    EXPECT_TRUE(out);
    if (!out) return {};
    EXPECT_EQ(out->exit_code, 0) << out->stderr_text;
    auto json = core::parse_json(out->stdout_text);
    EXPECT_TRUE(json) << out->stdout_text;
    return json ? *json : core::Json();
  }

  testsupport::TempHome home_;
  std::filesystem::path root_;
};

TEST_F(SearchProbe, RelationQuestionKeywordAndBlank) {
  auto results = run_json({"search", "who reports to dana whitfield"});
  ASSERT_TRUE(results.is_array());
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["page"]["id"], "sam");
  EXPECT_EQ(results[0]["matchedOn"],
            core::Json::parse(R"(["incoming_relation","incoming_relation"])"));

  results = run_json({"search", "--limit", "5", "kayak"});
  ASSERT_GE(results.size(), 1u);
  bool kayak_trip = false;
  for (const auto& r : results) {
    for (const auto& s : r["signals"]) EXPECT_EQ(s["mode"], "lexical");
    if (r["page"]["id"] == "kayak-trip") {
      kayak_trip = true;
      EXPECT_EQ(r["matchedOn"][0], "title");
    }
  }
  EXPECT_TRUE(kayak_trip);
  EXPECT_EQ(run_json({"search", "--exhaustive", "--limit", "5", "kayak"}), results);

  EXPECT_EQ(run_json({"search", "   "}), core::Json::array());
  // The page listing follows the search's ranking.
  auto listed = run_json({"list", R"({"query":"kayak"})"});
  ASSERT_EQ(listed.size(), results.size());
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_EQ(listed[i]["id"], results[i]["page"]["id"]);
}

TEST_F(SearchProbe, SearchLoopSeesShellEditsOnTheNextLine) {
  const auto wiki = root_ / "wiki";
  const auto out = home_.path() / "loop.out";
  // A shell drives search-loop through a FIFO and edits files between the lines, waiting for
  // each answer before the next change.
  const std::string script = R"SH(
set -e
cd "$HOME"
mkfifo loop.in
: > loop.out  # exists before the first wait counts its lines
")SH" + kProbe + R"SH(" --root "$ROOT" search-loop < loop.in > loop.out &
exec 3> loop.in
ask() { printf '%s\n' "$1" >&3; n=$((n + 1)); while [ "$(wc -l < loop.out)" -lt "$n" ]; do sleep 0.02; done; }
n=0
ask '{"query":"zebrafinch"}'
printf -- '---\ntitle: Zebrafinch notes\n---\nA zebrafinch sang.\n' > "$ROOT/wiki/notes/zebra.md"
ask '{"query":"zebrafinch","limit":3}'
printf -- '---\ntitle: Zebrafinch notes\n---\nA zebrafinch sang twice. Quokka too.\n' > "$ROOT/wiki/notes/zebra.md"
ask '{"query":"quokka"}'
rm "$ROOT/wiki/notes/zebra.md"
ask '{"query":"zebrafinch"}'
ask 'not json'
exec 3>&-
wait
)SH";
  core::ProcessSpec s;
  s.program = "/bin/sh";
  s.args = {"-c", script};
  s.env_overrides = {{"HOME", home_.path().string()},
                     {"ROOT", root_.string()},
                     {"ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()}};
  s.timeout = std::chrono::seconds(60);
  auto ran = core::run_process(s);
  ASSERT_TRUE(ran);
  ASSERT_EQ(ran->exit_code, 0) << ran->stderr_text;

  std::ifstream in(out);
  std::vector<core::Json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(core::Json::parse(line));
  ASSERT_EQ(lines.size(), 5u);
  const auto titles = [](const core::Json& line) {
    std::vector<std::string> out;
    for (const auto& r : line["results"]) out.push_back(r["page"]["title"]);
    return out;
  };
  EXPECT_TRUE(titles(lines[0]).empty());
  // The new page first (its words reach the others as related terms); limit 3 holds.
  ASSERT_FALSE(titles(lines[1]).empty());
  EXPECT_EQ(titles(lines[1]).front(), "Zebrafinch notes");
  EXPECT_LE(titles(lines[1]).size(), 3u);
  // The word added in place is found.
  ASSERT_FALSE(titles(lines[2]).empty());
  EXPECT_EQ(titles(lines[2]).front(), "Zebrafinch notes");
  EXPECT_TRUE(titles(lines[3]).empty());
  for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(lines[i]["micros"].is_number()) << i;
  EXPECT_TRUE(lines[4].contains("error"));
}

}  // namespace
}  // namespace zentova::memory
