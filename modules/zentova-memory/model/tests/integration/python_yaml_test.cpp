// Front matter written over the fuzzed corpus reads back, as texts, through python3-yaml's
// BaseLoader: the written YAML is sound for another reader, not only for our own.

#include <gtest/gtest.h>

#include <fstream>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/model/frontmatter_yaml.hpp"
#include "modules/zentova-memory/model/tests/fuzzed_frontmatter.hpp"
#include "testsupport/fuzzed_texts.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory {
namespace {

constexpr const char* kLoadAll = R"(import json, sys, yaml
with open(sys.argv[1], encoding="utf-8") as f:
    docs = list(yaml.load_all(f, Loader=yaml.BaseLoader))
json.dump(docs, sys.stdout))";

TEST(FrontmatterWithPythonYaml, FuzzedTextsReadBackAsTheSameTexts) {
  const auto texts = testsupport::fuzzed_texts(1000, 4242);
  testsupport::TempDir dir;
  const auto file = dir.path() / "docs.yaml";
  {
    std::ofstream out(file, std::ios::binary);
    for (const auto& text : texts)
      out << "---\n" << write_frontmatter_yaml(test::frontmatter_carrying(text));
  }
  core::ProcessSpec spec;
  spec.program = "python3";
  spec.args = {"-c", kLoadAll, file.string()};
  spec.timeout = std::chrono::seconds(120);
  const auto run = core::run_process(spec);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->success()) << run->stderr_text;
  const auto docs = core::parse_json(run->stdout_text);
  ASSERT_TRUE(docs) << docs.error();
  ASSERT_EQ(docs->size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    const core::Json& d = (*docs)[i];
    SCOPED_TRACE(core::debug_quoted(t));
    EXPECT_EQ(d["id"], t);
    EXPECT_EQ(d["title"], t + "x");
    EXPECT_EQ(d["area"], t);
    EXPECT_EQ(d["summary"], t);
    EXPECT_EQ(d["aliases"][1], t + "\n");
    EXPECT_EQ(d["aliases"][2], "");
    EXPECT_EQ(d["facts"][0]["value"], t + t);
    EXPECT_EQ(d["values"][0]["text"], t + "\n\n");
    EXPECT_EQ(d["relations"][0]["context"], " " + t);
    EXPECT_EQ(d["timeline"][0]["relatedPeople"][1], t);
    EXPECT_EQ(d["ingest"]["fit"]["matchedTerms"][0], t);
    EXPECT_EQ(d["slug"], "null");  // BaseLoader keeps every scalar as text
  }
}

}  // namespace
}  // namespace zentova::memory
