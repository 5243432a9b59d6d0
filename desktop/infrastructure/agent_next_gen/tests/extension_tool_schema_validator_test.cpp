#include "desktop/infrastructure/agent_next_gen/extension_tool_schema_validator.hpp"

#include <gtest/gtest.h>

namespace zentova::infra::agent_next_gen {
namespace {

using nlohmann::json;

std::string check(std::string_view name, const json& schema) {
  auto result = validate_extension_tool_spec(name, schema);
  return result ? "ok" : result.error().to_string();
}

json nested_arrays(int levels) {
  json value = 1;  // the innermost value stands at level `levels`
  for (int i = 1; i < levels; ++i) value = json::array({value});
  return value;
}

TEST(ExtensionToolSchema, NamesAndSchemaKinds) {
  const json object = {{"type", "object"}};
  const std::string chars = "only lowercase ascii letters, digits, and underscores are allowed";
  const std::string prefix = "extension-managed tool names must start with 'ext_'";
  const std::vector<std::tuple<std::string, json, std::string>> cases = {
      {"", object, "extension tool name '' is malformed: name is empty"},
      {"ext", object, "extension tool name 'ext' is malformed: " + prefix},
      {"EXT_tool", object, "extension tool name 'EXT_tool' is malformed: " + prefix},
      {"ext_Tool", object, "extension tool name 'ext_Tool' is malformed: " + chars},
      {"ext_my-tool", object, "extension tool name 'ext_my-tool' is malformed: " + chars},
      {"ext_na\xC3\xAFve", object, "extension tool name 'ext_na\xC3\xAFve' is malformed: " + chars},
      {"ext_", object, "ok"},
      {"ext_a1_b", json::object(), "ok"},
      {"ext_x", {{"properties", json::object()}}, "ok"},
      {"bad name", true, "extension tool name 'bad name' is malformed: " + prefix},
      {"ext_x", true,
       "extension tool 'ext_x' input_schema must be a JSON object describing an object schema, "
       "found boolean"},
      {"ext_x", json::array(),
       "extension tool 'ext_x' input_schema must be a JSON object describing an object schema, "
       "found array"},
      {"ext_x", 3.5,
       "extension tool 'ext_x' input_schema must be a JSON object describing an object schema, "
       "found number"},
      {"ext_x", nullptr,
       "extension tool 'ext_x' input_schema must be a JSON object describing an object schema, "
       "found null"},
      {"ext_x",
       {{"type", "Object"}},
       "extension tool 'ext_x' input_schema declares type 'Object', expected an object schema "
       "(type: \"object\")"},
      {"ext_x", {{"type", json::array({"object", "null"})}}, "ok"},
      {"ext_x",
       {{"type", 5}},
       "extension tool 'ext_x' input_schema declares type '5', expected an object schema (type: "
       "\"object\")"},
      {"ext_x",
       {{"type", nullptr}},
       "extension tool 'ext_x' input_schema declares type 'null', expected an object schema "
       "(type: \"object\")"},
      {"ext_x",
       {{"type", json::array({"null", "string"})}},
       "extension tool 'ext_x' input_schema declares type '[\"null\",\"string\"]', expected an "
       "object schema (type: \"object\")"},
  };
  for (const auto& [name, schema, expected] : cases) {
    EXPECT_EQ(check(name, schema), expected) << name << " " << schema.dump();
  }
}

TEST(ExtensionToolSchema, SizeLimitOnTheCompactForm) {
  // {"d":"xxxx"} is 8 bytes plus the text.
  auto schema_of_size = [](std::size_t size) { return json{{"d", std::string(size - 8, 'x')}}; };
  EXPECT_EQ(schema_of_size(262144).dump().size(), 262144u);
  EXPECT_EQ(check("ext_x", schema_of_size(262144)), "ok");
  auto too_large = validate_extension_tool_spec("ext_x", schema_of_size(262145));
  ASSERT_FALSE(too_large);
  const auto& error = std::get<ExtensionToolSchemaError::SchemaTooLarge>(too_large.error().kind);
  EXPECT_EQ(error.size, 262145u);
  EXPECT_EQ(too_large.error().to_string(),
            "extension tool 'ext_x' input_schema is 262145 bytes, exceeds the 262144-byte limit");
}

TEST(ExtensionToolSchema, DepthLimit) {
  EXPECT_EQ(json_depth_exceeds(json{{"type", "object"}}, 32), 2u);
  EXPECT_EQ(json_depth_exceeds(json::object(), 32), 1u);
  EXPECT_EQ(check("ext_x", {{"a", nested_arrays(31)}}), "ok");  // innermost at level 32
  const std::string too_deep =
      "extension tool 'ext_x' input_schema nests 33 levels deep, exceeds the depth limit of 32";
  EXPECT_EQ(check("ext_x", {{"a", nested_arrays(32)}}), too_deep);
  EXPECT_EQ(check("ext_x", {{"a", nested_arrays(5000)}}), too_deep);
  // Size is checked before depth.
  json both = {{"a", nested_arrays(40)}, {"pad", std::string(300000, 'x')}};
  EXPECT_TRUE(std::holds_alternative<ExtensionToolSchemaError::SchemaTooLarge>(
      validate_extension_tool_spec("ext_x", both).error().kind));
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
