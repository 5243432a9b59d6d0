#include "desktop/infrastructure/providers/tool_schema.hpp"

#include <gtest/gtest.h>

namespace zentova::infra {
namespace {

using Json = nlohmann::json;

TEST(ToolSchema, ToolsJsonIsSentAsItIs) {
  app::ChatConfig config;
  config.tools_json = std::vector<Json>{};
  EXPECT_TRUE(resolve_tools_json(config, core::Logger("/dev/null")).empty());
  config.tools_json = std::vector<Json>{Json{{"name", "x"}, {"input_schema", {{"anyOf", 1}}}}};
  EXPECT_EQ(resolve_tools_json(config, core::Logger("/dev/null")), *config.tools_json);
}

TEST(ToolSchema, FallsBackToBaseRegistryWhenPackageFails) {
  struct Sources : ToolExportSources {
    Result<std::vector<agent::ToolSpec>, std::string> runtime_package_tool_specs() override {
      return fail(std::string("broken"));
    }
    std::vector<agent::ToolSpec> base_registry_tool_specs() override {
      return {agent::ToolSpec("read", "Read", Json{{"type", "object"}})};
    }
  };
  set_tool_export_sources(std::make_shared<Sources>());
  const auto tools = resolve_tools_json(app::ChatConfig{}, core::Logger("/dev/null"));
  set_tool_export_sources(nullptr);
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].dump(),
            R"({"description":"Read","input_schema":{"type":"object"},"name":"read"})");
}

TEST(ToolSchema, CompositionKeywordsAreRemovedAtTopOnly) {
  const Json tool = Json::parse(
      R"({"name":"t","description":"d","input_schema":{"type":"object","anyOf":[{}],
          "properties":{"p":{"oneOf":[]}}}})");
  const Json nested =
      Json::parse(R"({"name":"n","input_schema":{"properties":{"p":{"allOf":[]}}}})");
  const std::vector<Json> tools = {tool, nested, Json("not an object")};
  EXPECT_EQ(count_top_level_composition_schemas(tools), 1u);
  const auto anthropic = to_anthropic_format(tools);
  EXPECT_EQ(anthropic[0]["input_schema"].dump(),
            R"({"properties":{"p":{"oneOf":[]}},"type":"object"})");
  EXPECT_EQ(anthropic[1]["description"], nullptr);
  EXPECT_EQ(anthropic[2].dump(), R"({"description":null,"input_schema":null,"name":null})");
  const auto openai = to_openai_format_iter(tools);
  EXPECT_EQ(
      openai[0].dump(),
      R"({"function":{"description":"d","name":"t","parameters":{"properties":{"p":{"oneOf":[]}},"type":"object"}},"type":"function"})");
}

TEST(ToolSchema, DefinitionToJson) {
  ToolDefinition definition("read", "Read a file", domain::tools::ToolCategory::Kind::FileSystem);
  definition.parameters = {{"path", "The path", ParameterType::String, true},
                           {"limit", "Max lines", ParameterType::Integer, false}};
  EXPECT_EQ(
      tool_definition_to_json(definition)["input_schema"].dump(),
      R"({"properties":{"limit":{"description":"Max lines","type":"integer"},"path":{"description":"The path","type":"string"}},"required":["path"],"type":"object"})");
  EXPECT_EQ(tool_definition_to_json(ToolDefinition("x", "y", {}))["input_schema"].dump(),
            R"({"properties":{},"required":[],"type":"object"})");
}

}  // namespace
}  // namespace zentova::infra
