#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "testsupport/files.hpp"

namespace zentova::domain {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testing::HasSubstr;

EffectiveRuntimeConfigNode node(std::string id) {
  return EffectiveRuntimeConfigNode::make(id, "c", id, "L");
}

TEST(EffectiveRuntimeConfigOperations, DeDuplicationRules) {
  EffectiveRuntimeConfigGraph graph;
  graph.add_source({"app-settings", "appSettings", "first", {}, {}, {}, false});
  graph.add_source({"app-settings", "appSettings", "second", {}, {}, {}, false});
  ASSERT_EQ(graph.sources.size(), 1u);
  EXPECT_EQ(graph.sources[0].label, "first");

  graph.add_node(node("a"));
  graph.add_node(node("b"));
  graph.add_node(node("c"));
  graph.add_node(EffectiveRuntimeConfigNode::make("b", "other", "b", "Replaced"));
  ASSERT_EQ(graph.nodes.size(), 3u);
  EXPECT_EQ(graph.nodes[1].label, "Replaced");
  EXPECT_EQ(graph.nodes[2].id, "c");

  graph.add_edge("x", "y", "contributes", "label");
  graph.add_edge("x", "y", "contributes");
  graph.add_edge("x", "y", "contributes");
  EXPECT_EQ(graph.edges.size(), 2u);

  graph.add_redaction("t", "r");
  graph.add_redaction("t", "r");
  EXPECT_EQ(graph.redactions.size(), 2u);

  auto n = node("n").with_source("s").with_source("s").with_detail("k", "v").with_detail("k", "v");
  EXPECT_EQ(n.sources, std::vector<std::string>{"s"});
  EXPECT_EQ(n.details.size(), 2u);
}

TEST(EffectiveRuntimeConfigOperations, EffectiveMapIsWrittenInByteOrder) {
  EffectiveRuntimeConfigGraph graph;
  graph.upsert_effective("runtime.kind", "next_gen");
  graph.upsert_effective("model.id", "m");
  graph.upsert_effective("approval.policy", json::object());
  graph.upsert_effective("Zeta", 1);
  std::vector<std::string> keys;
  const auto written = to_json(graph);
  for (auto& [key, value] : written["effective"].items()) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"Zeta", "approval.policy", "model.id", "runtime.kind"}));
}

TEST(EffectiveRuntimeConfigOperations, RedactedValueAndStableHash) {
  EXPECT_EQ(core::dump_json(core::to_ordered_json(redacted_value(kSecretValuesRedactionReason))),
            R"({"reason":"secret values are never stored in traces","redacted":true})");
  EXPECT_EQ(stable_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(stable_hash("abc"), stable_hash("abc "));
}

TEST(EffectiveRuntimeConfigWriter, OmissionRules) {
  EffectiveRuntimeConfigGraph empty;
  EXPECT_EQ(graph_to_json_text(empty),
            R"({"schemaVersion":1,"graphId":"","runtimeConsumer":"","effective":{},"sources":[],)"
            R"("nodes":[],"edges":[],"redactions":[],"warnings":[]})");

  auto bare = node("n");
  EXPECT_EQ(core::dump_json(to_json(bare)),
            R"({"id":"n","category":"c","key":"n","label":"L","status":"active"})");

  EffectiveRuntimeConfigSource source{"s", "k", "l", {}, {}, 0u, false};
  EXPECT_EQ(core::dump_json(to_json(source)),
            R"({"id":"s","kind":"k","label":"l","precedence":0})");

  auto with_null = node("n").with_effective_value(nullptr);
  EXPECT_EQ(
      core::dump_json(to_json(with_null)),
      R"({"id":"n","category":"c","key":"n","label":"L","effectiveValue":null,"status":"active"})");
  // Null reads back as absent, and is then written without the key.
  auto reread = node_from_json(core::to_json_value(to_json(with_null)));
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_FALSE(reread->effective_value.has_value());
  EXPECT_EQ(core::dump_json(to_json(*reread)), core::dump_json(to_json(bare)));
}

TEST(EffectiveRuntimeConfigReader, DefaultsAndRoundTrip) {
  auto source = source_from_json(json{{"id", "s"}, {"kind", "k"}, {"label", "l"}, {"extra", 1}});
  ASSERT_TRUE(source);
  EXPECT_FALSE(source->redacted);
  EXPECT_FALSE(source->precedence.has_value());

  auto precedence_zero =
      source_from_json(json{{"id", "s"}, {"kind", "k"}, {"label", "l"}, {"precedence", 0}});
  ASSERT_TRUE(precedence_zero);
  EXPECT_EQ(precedence_zero->precedence, 0u);

  auto graph = EffectiveRuntimeConfigGraph::supporting_invocation("scope", "p", "m", "c");
  graph.warnings.push_back("w");
  graph.add_redaction("t", "r");
  auto text = graph_to_json_text(graph);
  auto back = graph_from_json_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, graph);
  EXPECT_EQ(graph_to_json_text(*back), text);
}

TEST(EffectiveRuntimeConfigReader, Faults) {
  const json good = core::to_json_value(to_json(EffectiveRuntimeConfigGraph{}));
  struct Case {
    const char* name;
    json value;
    const char* error;  // null: reads fine
  };
  auto without = [&](std::initializer_list<const char*> keys) {
    json out = good;
    for (auto key : keys) out.erase(key);
    return out;
  };
  auto with = [&](const char* key, json value) {
    json out = good;
    out[key] = std::move(value);
    return out;
  };
  const Case cases[] = {
      {"missing warnings", without({"warnings"}), "missing field `warnings`"},
      {"first missing in declared order", without({"warnings", "nodes"}), "missing field `nodes`"},
      {"negative version", with("schemaVersion", -1), "expected u32"},
      {"too large version", with("schemaVersion", 4294967296ull), "expected u32"},
      {"null list", with("sources", nullptr), "invalid type: null"},
      {"text list", with("edges", "[]"), "expected a sequence"},
      {"number id", with("graphId", 5), "expected a string"},
      {"not an object", json::array(), "invalid type"},
      {"extra key", with("extra", json::object()), nullptr},
      {"null inside effective stays", with("effective", json{{"k", nullptr}}), nullptr},
  };
  for (const auto& c : cases) {
    auto read = graph_from_json(c.value);
    if (c.error == nullptr) {
      EXPECT_TRUE(read) << c.name << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.name;
      EXPECT_THAT(read.error(), HasSubstr(c.error)) << c.name;
    }
  }
  auto kept = graph_from_json(with("effective", json{{"k", nullptr}}));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->effective.at("k").is_null());

  auto node_error =
      node_from_json(json{{"id", "n"}, {"category", "c"}, {"key", "k"}, {"label", 1}});
  ASSERT_FALSE(node_error);
  EXPECT_THAT(node_error.error(), HasSubstr("invalid type: integer `1`, expected a string"));
}

TEST(EffectiveRuntimeConfigReader, DuplicateGraphIdKeepsTheLastValue) {
  auto text = graph_to_json_text(EffectiveRuntimeConfigGraph{});
  text.insert(1, R"("graphId":"first",)");
  auto read = graph_from_json_text(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->graph_id, "");
}

TEST(MinimalExecutionGraph, ShapeAndScope) {
  struct Case {
    const char* scope;
    const char* id;
  } cases[] = {{"", "effective-runtime-config:unscoped"},
               {"   ", "effective-runtime-config:unscoped"},
               {"  c1 ", "effective-runtime-config:c1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EffectiveRuntimeConfigGraph::minimal_for_execution(c.scope, "k", "p", "m").graph_id,
              c.id);
  }
  auto graph = EffectiveRuntimeConfigGraph::minimal_for_execution("s", " next_gen", "p ", "");
  EXPECT_EQ(graph.sources.size(), 2u);
  EXPECT_EQ(graph.nodes.size(), 9u);
  EXPECT_EQ(graph.edges.size(), 4u);
  EXPECT_EQ(graph.effective.size(), 9u);
  EXPECT_TRUE(graph.redactions.empty());
  EXPECT_EQ(graph.effective.at("runtime.kind"), " next_gen");
  EXPECT_EQ(graph.effective.at("provider.id"), "p ");
  EXPECT_EQ(graph.effective.at("model.id"), "");
  EXPECT_EQ(graph.effective.at("telemetry.trace"), true);
  EXPECT_EQ(graph.effective.at("hooks.enabled"), false);
}

TEST(SupportingInvocationGraph, MatchesGolden) {
  auto graph = EffectiveRuntimeConfigGraph::supporting_invocation(
      "tool-output:abc", "openai", "gpt-4o-mini", kConsumerToolOutputCondensation);
  auto golden = core::parse_ordered_json(
      testsupport::read_file(ZENTOVA_TEST_DATA_DIR "/supporting_tool_output_condensation.json"));
  ASSERT_TRUE(golden) << golden.error();
  EXPECT_EQ(to_json(graph), *golden) << core::dump_json(to_json(graph), 2);
  auto back = graph_from_json_text(graph_to_json_text(graph));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, graph);

  auto empty = EffectiveRuntimeConfigGraph::supporting_invocation(" ", "p", "m", "");
  EXPECT_EQ(empty.graph_id, "effective-runtime-config:unscoped");
  EXPECT_EQ(empty.runtime_consumer, "");
  EXPECT_EQ(empty.effective.at("runtime.consumer"), "");
}

TEST(AcpCommandSnapshot, Table) {
  const std::string two_assignments = "FOO=1 BAR_2=x /usr/local/bin/claude-acp --model opus";
  struct Case {
    std::optional<std::string> command;
    const char* expected;  // the snapshot JSON without commandHash
    bool hashed;
  } cases[] = {
      {std::nullopt,
       R"({"configured":false,"commandSource":"unset","argCount":0,"inlineEnvAssignmentCount":0,"redacted":true})",
       false},
      {"   ",
       R"({"configured":false,"commandSource":"unset","argCount":0,"inlineEnvAssignmentCount":0,"redacted":true})",
       false},
      {two_assignments,
       R"({"configured":true,"binaryBasename":"claude-acp","commandSource":"path","argCount":2,"inlineEnvAssignmentCount":2,"redacted":true})",
       true},
      {"foo=1 agent --x",
       R"({"configured":true,"commandSource":"name","argCount":2,"inlineEnvAssignmentCount":0,"redacted":true})",
       true},
      {"openai_api_key=sk-secret agent",
       R"({"configured":true,"commandSource":"name","argCount":1,"inlineEnvAssignmentCount":0,"redacted":true})",
       true},
      {"FOO= agent",
       R"({"configured":true,"commandSource":"name","argCount":1,"inlineEnvAssignmentCount":0,"redacted":true})",
       true},
      {"agent \"unterminated",
       R"({"configured":true,"commandSource":"parse_error","argCount":0,"inlineEnvAssignmentCount":0,"redacted":true})",
       true},
      {"A=1 B=2",
       R"({"configured":true,"commandSource":"name","argCount":0,"inlineEnvAssignmentCount":2,"redacted":true})",
       true},
      {"'tools\\agent.exe' run",
       R"({"configured":true,"binaryBasename":"tools\\agent.exe","commandSource":"path","argCount":1,"inlineEnvAssignmentCount":0,"redacted":true})",
       true},
      {"/opt/agents/ --x",
       R"({"configured":true,"binaryBasename":"agents","commandSource":"path","argCount":1,"inlineEnvAssignmentCount":0,"redacted":true})",
       true},
      {"../.. x",
       R"({"configured":true,"binaryBasename":"../..","commandSource":"path","argCount":1,"inlineEnvAssignmentCount":0,"redacted":true})",
       true},
  };
  for (const auto& c : cases) {
    auto written = to_json(acp_command_snapshot(c.command));
    const auto hash = written.find("commandHash");
    ASSERT_EQ(hash != written.end(), c.hashed) << c.expected;
    if (c.hashed) {
      EXPECT_EQ(*hash, stable_hash(core::trim(*c.command)));
      written.erase("commandHash");
    }
    EXPECT_EQ(core::dump_json(written), c.expected);
  }
  // The secret of a mixed-case assignment never reaches the written snapshot.
  auto secret = core::dump_json(to_json(acp_command_snapshot("openai_api_key=sk-secret agent")));
  EXPECT_THAT(secret, testing::Not(HasSubstr("sk-secret")));
}

}  // namespace
}  // namespace zentova::domain
