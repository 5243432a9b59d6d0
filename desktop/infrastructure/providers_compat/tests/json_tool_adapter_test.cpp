#include "desktop/infrastructure/providers_compat/openai_compatible/json_tool_adapter.hpp"

#include <gtest/gtest.h>

namespace zentova::infra::openai_compatible {
namespace {

using nlohmann::json;

std::vector<json> tools(std::initializer_list<const char*> names) {
  std::vector<json> out;
  for (const char* name : names) {
    out.push_back(json{{"name", name},
                       {"description", std::string("does ") + name},
                       {"input_schema", json::object()}});
  }
  return out;
}

TEST(JsonToolAdapter, InstructionIsTheFixedNineLineText) {
  const auto text = json_tool_adapter_instruction();
  EXPECT_EQ(text.size(), 643u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST(JsonToolAdapter, DecisionLooksAtEndpointAndModelOnly) {
  EXPECT_TRUE(should_use_json_tool_adapter("My-Gemma-Box", std::nullopt, "llama"));
  EXPECT_TRUE(should_use_json_tool_adapter("local", std::nullopt, "GEMMA-3-27b"));
  EXPECT_TRUE(should_use_json_tool_adapter("local", std::string("gemma3"), ""));
  EXPECT_FALSE(should_use_json_tool_adapter("local", std::string("gemma3"), "llama"));
  EXPECT_FALSE(should_use_json_tool_adapter("local", std::nullopt, ""));
}

TEST(JsonToolAdapter, MessagesGoAfterTheSystemPromptAndListNamedTools) {
  std::vector<json> wire = {json{{"role", "system"}, {"content", "prompt"}},
                            json{{"role", "user"}, {"content", "hi"}}};
  auto offered = tools({"read_file", "write_file"});
  offered.push_back(json{{"name", ""}, {"description", "unnamed"}});
  offered.push_back(json{{"name", "bare"}});
  insert_json_adapter_messages(wire, offered, /*has_system_prompt=*/true);
  ASSERT_EQ(wire.size(), 4u);
  EXPECT_EQ(wire[0]["content"], "prompt");
  EXPECT_EQ(wire[1]["content"], std::string(json_tool_adapter_instruction()));
  EXPECT_EQ(wire[2]["content"],
            "Available tools:\n- read_file: does read_file\n- write_file: does write_file\n- bare");
  EXPECT_EQ(wire[3]["role"], "user");

  std::vector<json> no_prompt = {json{{"role", "user"}, {"content", "hi"}}};
  insert_json_adapter_messages(no_prompt, {}, /*has_system_prompt=*/false);
  ASSERT_EQ(no_prompt.size(), 2u);
  EXPECT_EQ(no_prompt[0]["content"], std::string(json_tool_adapter_instruction()));
}

struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::string> expected_names;
  json first_input = nullptr;  // checked when not null
};

TEST(JsonToolAdapter, ReadsCallsOutOfModelText) {
  const std::vector<ParseCase> cases = {
      {"bare object", R"({"tool": "a", "arguments": {"x": 1}})", {"a"}, json{{"x", 1}}},
      {"fenced json", "```json\n{\"tool\": \"a\", \"arguments\": {}}\n```", {"a"}, json::object()},
      {"prose with string arguments",
       R"(Sure, I'll do it. {"name": "b", "arguments": "{\"q\": \"z\"}"} Done.)",
       {"b"},
       json{{"q", "z"}}},
      {"arguments not json", R"({"tool": "a", "arguments": "not json"})", {"a"}, json::object()},
      {"tool_calls array mixes shapes",
       R"({"tool_calls": [{"function": {"name": "a", "arguments": "{}"}}, {"tool": "b"}]})",
       {"a", "b"}},
      {"array with unknown tool", R"([{"tool": "a"}, {"tool": "zzz"}])", {"a"}},
      {"empty tool_calls decides", R"({"tool_calls": [], "tool": "a"})", {}},
      {"function without name falls back",
       R"({"function": {"x": 1}, "name": "a", "arguments": {"k": 2}})",
       {"a"},
       json{{"k", 2}}},
      {"first name key decides", R"({"tool": 5, "name": "a"})", {}},
      {"nested object found by brackets",
       "```\n{\"tool\": \"a\", \"arguments\": {\"deep\": {\"n\": [1, {\"m\": 2}]}}}",
       {"a"},
       json{{"deep", {{"n", json::array({1, {{"m", 2}}})}}}}},
      {"closing before opening brace", "} then [{\"tool\": \"a\"}] {", {"a"}},
      {"invalid json", "{\"tool\": \"a\", \"arguments\": {", {}},
      {"unbalanced fence", "```json\n{{{", {}},
      {"plain prose", "No tool needed, the answer is 4.", {}},
      {"empty", "", {}},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), {}},
  };
  const auto offered = tools({"a", "b"});
  for (const auto& c : cases) {
    const auto calls = parse_tool_calls_from_content(c.text, offered);
    std::vector<std::string> names;
    for (const auto& call : calls) {
      names.push_back(call.name);
      EXPECT_TRUE(call.id.starts_with("json_tool_")) << c.name;
      EXPECT_EQ(call.id.size(), 10u + 36u) << c.name;
    }
    EXPECT_EQ(names, c.expected_names) << c.name;
    if (!c.first_input.is_null() && !calls.empty()) {
      EXPECT_EQ(calls.front().input, c.first_input) << c.name;
    }
  }
}

TEST(JsonToolAdapter, NullArgumentsStayNullAndIdsDiffer) {
  const auto calls = parse_tool_calls_from_content(
      R"([{"tool": "a", "arguments": null}, {"tool": "a"}])", tools({"a"}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].input.is_null());
  EXPECT_EQ(calls[1].input, json::object());
  EXPECT_NE(calls[0].id, calls[1].id);
}

TEST(JsonToolAdapter, NoToolsOfferedFindsNothing) {
  EXPECT_TRUE(parse_tool_calls_from_content(R"({"tool": "a"})", {}).empty());
}

TEST(JsonToolAdapter, JustToolCallTest) {
  EXPECT_TRUE(content_is_just_tool_call("  {\"tool\": \"a\"}"));
  EXPECT_TRUE(content_is_just_tool_call("[1]"));
  EXPECT_TRUE(content_is_just_tool_call("```json\n{}\n```"));
  EXPECT_TRUE(content_is_just_tool_call("TOOL: {\"tool\": \"a\"}"));
  EXPECT_FALSE(content_is_just_tool_call("Let me check {\"tool\": \"a\"}"));
  EXPECT_FALSE(content_is_just_tool_call("   "));
}

}  // namespace
}  // namespace zentova::infra::openai_compatible
