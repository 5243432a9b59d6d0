#include "modules/agent-core/src/tools/registry/schema_validation.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "modules/agent-core/tests/test_json.hpp"

namespace zentova::agent {
namespace {

using testing_support::parse;

struct Case {
  std::string schema;
  std::string input;
  std::string error;  // empty: success
};

TEST(SchemaValidation, TableOfCases) {
  const std::vector<Case> cases = {
      {R"({"type":"object","required":["path"]})", "{}", "$.path is required"},
      {R"({"type":"object","required":["path"]})", R"("x")", "$ must be an object"},
      {R"({"type":["string","null"]})", R"("a")", ""},
      {R"({"type":["string","null"]})", "null", ""},
      {R"({"type":["string","null"]})", "5",
       "$ must match one of the declared types (string, null)"},
      {R"({"type":["string","widget"]})", "5", "$ must be a string"},
      {R"({"type":["widget","string","number"]})", "true",
       "$ must match one of the declared types (widget, string, number)"},
      {R"({"type":"widget"})", "[1]", ""},
      {R"({"type":"integer"})", "3", ""},
      {R"({"type":"integer"})", "-3", ""},
      {R"({"type":"integer"})", "3.0", "$ must be an integer"},
      {R"({"type":"number"})", "3.5", ""},
      {R"({"type":"boolean"})", "0", "$ must be a boolean"},
      {R"({"type":"null"})", "0", "$ must be null"},
      {R"({"type":"array"})", "{}", "$ must be an array"},
      {R"({"enum":[1,2]})", "1.0", "$ must be one of the declared enum values"},
      {R"({"enum":[1,2]})", "2", ""},
      {R"({"enum":[-1]})", "-1", ""},
      {R"({"enum":[{"a":[1]}]})", R"({"a":[1]})", ""},
      {R"({"enum":[{"a":[1]}]})", R"({"a":[1.0]})", "$ must be one of the declared enum values"},
      {R"({"enum":[]})", "null", "$ must be one of the declared enum values"},
      {R"({"enum":"a"})", "17", ""},
      {R"({"properties":{"a":{"type":"string"}},"additionalProperties":false})", R"({"b":1})",
       "$.b is not allowed"},
      {R"({"additionalProperties":false})", R"({"b":1})", ""},
      {R"({"properties":{"a":{}},"additionalProperties":{"type":"string"}})", R"({"b":1})", ""},
      {R"({"type":"array","items":{"type":"number"}})", R"([1,"x"])", "$[1] must be a number"},
      {R"({"type":"object","properties":{"options":{"type":"object","required":["limit"]}}})",
       R"({"options":{}})", "$.options.limit is required"},
      {R"({"properties":{"a":{"properties":{"b":{"type":"array","items":{"type":"string"}}}}}})",
       R"({"a":{"b":["x","y",3]}})", "$.a.b[2] must be a string"},
      {R"({"properties":{"files":{"type":"array","items":{"required":["path"]}}}})",
       R"({"files":[{"path":"a"},{"path":"b"},{}]})", "$.files[2].path is required"},
      {R"({"type":"string","properties":{"a":{"type":"number"}}})", R"("x")", ""},
      {R"({"required":["b","a"]})", "{}", "$.b is required"},
      {R"({"required":[1,"a"]})", R"({"a":0})", ""},
      // The smallest key is reported first.
      {R"({"properties":{"b":{"type":"string"},"a":{"type":"string"}}})", R"({"b":1,"a":1})",
       "$.a must be a string"},
      {"[]", "5", ""},
      {"{}", "5", ""},
      {R"({"type":5})", "5", ""},
  };
  for (const auto& c : cases) {
    auto result = validate_json_value_against_schema(parse(c.input), parse(c.schema), "$");
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.schema << " / " << c.input << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << c.schema << " / " << c.input;
      EXPECT_EQ(result.error(), c.error) << c.schema << " / " << c.input;
    }
  }
}

TEST(SchemaValidation, ToolInputUsesRootPath) {
  ToolSpec spec("x", "", parse(R"({"type":"object","required":["path"]})"));
  auto result = validate_tool_input_against_schema(nlohmann::json::object(), spec);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "$.path is required");
}

TEST(SchemaValidation, SchemaTypeNamesSkipsNonText) {
  EXPECT_EQ(schema_type_names(parse(R"(["a",1,null,"b"])")), (std::vector<std::string>{"a", "b"}));
}

// Built (signed) and parsed (unsigned) non-negative integers are the same class.
TEST(SchemaValidation, EnumIntegersCompareByClassNotStorage) {
  nlohmann::json schema = {{"enum", {1, 2}}};
  EXPECT_TRUE(validate_json_value_against_schema(parse("1"), schema, "$"));
  EXPECT_FALSE(json_values_equal(nlohmann::json(1), nlohmann::json(1.0)));
  EXPECT_TRUE(json_values_equal(nlohmann::json(-4), parse("-4")));
}

nlohmann::json nested_schema(std::size_t depth) {
  nlohmann::json schema = {{"type", "string"}};
  for (std::size_t i = 0; i < depth; ++i) {
    schema = {{"type", "object"}, {"properties", {{"a", std::move(schema)}}}};
  }
  return schema;
}

nlohmann::json nested_value(std::size_t depth) {
  nlohmann::json value = "leaf";
  for (std::size_t i = 0; i < depth; ++i) value = {{"a", std::move(value)}};
  return value;
}

TEST(SchemaValidation, DepthGuard) {
  EXPECT_TRUE(validate_json_value_against_schema(nested_value(100), nested_schema(100), "$"));

  auto deep = validate_json_value_against_schema(nested_value(5000), nested_schema(5000), "$");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("exceeds the maximum nesting depth of 128"), std::string::npos)
      << deep.error();
  EXPECT_TRUE(deep.error().starts_with("$.a.a.a")) << deep.error();

  // A deep value compared against a deep enum member gives up instead of recursing.
  nlohmann::json value = nested_value(5000);
  nlohmann::json schema = {{"enum", nlohmann::json::array({value})}};
  EXPECT_FALSE(validate_json_value_against_schema(value, schema, "$"));
}

}  // namespace
}  // namespace zentova::agent
