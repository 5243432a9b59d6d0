#include "desktop/infrastructure/internal_mcp/app_tool_meta.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/json/reader.hpp"
#include "desktop/infrastructure/internal_mcp/tests/test_registry.hpp"
#include "desktop/infrastructure/internal_mcp/tool_listing.hpp"

namespace zentova::infra::internal_mcp {
namespace {

using testing::add_tool;
using testing::object_schema;

std::vector<std::string> names_of(const std::vector<McpToolDescription>& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) names.push_back(tool.name);
  return names;
}

TEST(ExposedTools, LazySetOnTheAppToolsServer) {
  agent::ToolRegistry registry;
  add_tool(registry, "read_file");
  EXPECT_EQ(names_of(exposed_tools(registry, "zentova-tools")),
            (std::vector<std::string>{"call_zentova_tool", "search_zentova_tool"}));

  add_tool(registry, "render_chart", "Charts.", object_schema(), /*with_handler=*/false);
  EXPECT_EQ(names_of(exposed_tools(registry, "zentova-tools")).size(), 2u);

  add_tool(registry, "render_chart");
  add_tool(registry, "search_mcp_tool");
  add_tool(registry, "call_mcp_tool");
  EXPECT_EQ(names_of(exposed_tools(registry, "zentova-tools")),
            (std::vector<std::string>{"call_mcp_tool", "call_zentova_tool", "render_chart",
                                      "search_mcp_tool", "search_zentova_tool"}));
}

TEST(ExposedTools, EveryHandledSpecOnTheComputerServerInByteOrder) {
  agent::ToolRegistry registry;
  for (const char* name : {"zoom", "Zap", "ui_", "ui", "ui_snapshot"}) add_tool(registry, name);
  add_tool(registry, "no_handler", "x", object_schema(), false);
  add_tool(registry, "schema_with_choices", "x",
           core::Json{{"type", "object"},
                      {"anyOf", core::Json::array()},
                      {"properties", {{"a", {{"oneOf", core::Json::array()}}}}}});
  const auto tools = exposed_tools(registry, "zentova-computer");
  EXPECT_EQ(names_of(tools), (std::vector<std::string>{"Zap", "schema_with_choices", "ui", "ui_",
                                                       "ui_snapshot", "zoom"}));
  EXPECT_EQ(
      tools[1].to_json()["inputSchema"],
      (core::Json{{"type", "object"}, {"properties", {{"a", {{"oneOf", core::Json::array()}}}}}}));
  EXPECT_TRUE(exposed_tools(agent::ToolRegistry(), "zentova-computer").empty());
}

TEST(ToolCallResult, TextFirstThenImages) {
  agent::ToolOutput output{
      "", std::vector<agent::AgentImage>{{"AAA", "image/png"}, {"BBB", "image/jpeg"}}, false};
  EXPECT_EQ(tool_call_result(output),
            (core::Json{{"content",
                         {{{"type", "text"}, {"text", ""}},
                          {{"type", "image"}, {"data", "AAA"}, {"mimeType", "image/png"}},
                          {{"type", "image"}, {"data", "BBB"}, {"mimeType", "image/jpeg"}}}},
                        {"isError", false}}));
  EXPECT_EQ(tool_call_result(agent::ToolOutput::error("bad"))["isError"], true);
}

TEST(LimitReader, Table) {
  struct Case {
    const char* json;
    std::optional<std::uint64_t> count;
    const char* error;
  };
  const Case cases[] = {
      {"5", 5, nullptr},
      {"5.0", 5, nullptr},
      {"null", std::nullopt, nullptr},
      {"0", 0, nullptr},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), nullptr},
      {"18446744073709551616.0", std::numeric_limits<std::uint64_t>::max(), nullptr},
      {"1e30", std::nullopt, "limit is too large"},
      {"-1", std::nullopt, "limit must be non-negative"},
      {"-5.0", std::nullopt, "limit must be non-negative"},
      {"2.5", std::nullopt, "limit must be an integer"},
      {"-2.5", std::nullopt, "limit must be an integer"},
      {"\"5\"", std::nullopt, "limit must be an integer"},
      {"true", std::nullopt, "limit must be an integer"},
      {"[]", std::nullopt, "limit must be an integer"},
      {"{}", std::nullopt, "limit must be an integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto value = core::parse_json(c.json);
    ASSERT_TRUE(value);
    auto read = core::read_json_value(*value, [](const core::JsonCursor& cursor) {
      return deserialize_optional_usize_from_integerish(cursor);
    });
    if (c.error != nullptr) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), c.error);
    } else {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.count);
    }
  }
}

TEST(SearchHelpers, SanitizeAndTruncate) {
  EXPECT_EQ(sanitize_internal_mcp_input_schema(core::Json(true)), core::Json(true));
  EXPECT_EQ(sanitize_internal_mcp_input_schema(
                core::Json{{"oneOf", 1}, {"allOf", 2}, {"anyOf", 3}, {"type", "object"}}),
            (core::Json{{"type", "object"}}));
  EXPECT_EQ(truncate_for_search("abc", 3), "abc");
  EXPECT_EQ(truncate_for_search("abcd", 3), "abc...");
  EXPECT_EQ(truncate_for_search("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_EQ(truncate_for_search("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3),
            "\xC3\xA9\xC3\xA9\xC3\xA9...");
}

core::Json search(const agent::ToolRegistry& registry, const core::Json& input) {
  auto text = handle_search_zentova_tool(registry, input);
  EXPECT_TRUE(text) << text.error();
  auto parsed = core::parse_json(text.value_or("null"));
  EXPECT_TRUE(parsed);
  return parsed ? *parsed : core::Json();
}

std::vector<std::string> match_names(const core::Json& result, const char* key = "matches") {
  std::vector<std::string> names;
  for (const auto& match : result[key]) names.push_back(match["name"]);
  return names;
}

// The chat and coordination tools the query intents name, plus some bystanders.
agent::ToolRegistry chat_registry() {
  agent::ToolRegistry registry;
  for (const char* name :
       {"chat_read", "chat_stop", "chat_create", "chat_rename", "chat_delete", "chat_archive",
        "zentova_list_active", "coordination_read_chat", "coordination_list_chats",
        "coordination_create_chat", "coordination_cancel_chat", "coordination_delete_chat",
        "coordination_send_message", "coordination_wait_for_completion", "read_file"}) {
    add_tool(registry, name, "Tool " + std::string(name) + ".");
  }
  add_tool(registry, "search_mcp_tool", "chat");  // a meta-tool: never a result
  return registry;
}

TEST(SearchZentovaTool, ListMode) {
  agent::ToolRegistry registry;
  add_tool(registry, "b_tool", std::string(161, 'x'));
  add_tool(registry, "a_tool", std::string(160, 'y'));
  add_tool(registry, "c_tool", "no handler", object_schema(), false);
  add_tool(registry, "call_mcp_tool");
  // An absent mode lists, even with a query.
  const auto result = search(registry, {{"query", "zzz"}});
  EXPECT_EQ(result["totalToolCount"], 2);
  EXPECT_EQ(result["returnedToolCount"], 2);
  EXPECT_EQ(match_names(result, "tools"), (std::vector<std::string>{"a_tool", "b_tool"}));
  EXPECT_EQ(result["tools"][0]["description"], std::string(160, 'y'));
  EXPECT_EQ(result["tools"][1]["description"], std::string(160, 'x') + "...");
  EXPECT_EQ(result["tools"][0]["mutating"], false);
  EXPECT_EQ(result["tools"][0]["parallelSafe"], false);
  EXPECT_EQ(search(registry, {{"mode", "list"}, {"limit", 0}})["returnedToolCount"], 1);
}

TEST(SearchZentovaTool, QueryTermsAndIntentBoosts) {
  const auto registry = chat_registry();
  struct Case {
    const char* query;
    std::vector<std::string> leading;  // the first matches, in order
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      // create-and-send and thread hold: plain chat tools drop out.
      {"create a thread and send hello",
       {"coordination_create_chat", "coordination_send_message", "coordination_read_chat"},
       {"chat_create", "chat_read"}},
      {"new empty chat", {"chat_create"}, {}},
      {"list active sessions", {"zentova_list_active"}, {}},
      {"archive this chat", {"chat_archive"}, {}},
      {"wait for the child chat", {"coordination_wait_for_completion"}, {"chat_read"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto names = match_names(search(registry, {{"mode", "search"}, {"query", c.query}}));
    ASSERT_GE(names.size(), c.leading.size());
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + c.leading.size()), c.leading);
    for (const auto& absent : c.absent) {
      EXPECT_EQ(std::find(names.begin(), names.end(), absent), names.end()) << absent;
    }
    EXPECT_EQ(std::find(names.begin(), names.end(), "search_mcp_tool"), names.end());
  }
}

TEST(SearchZentovaTool, TermsAndWholeQuery) {
  EXPECT_EQ(zentova_tool_query_terms("please use the chat-tool a b to read"),
            (std::vector<std::string>{"chat", "read"}));
  EXPECT_EQ(zentova_tool_query_terms("chat chat"), (std::vector<std::string>{"chat", "chat"}));
  EXPECT_TRUE(zentova_query_requests_create("weekly newsletter"));
  EXPECT_FALSE(zentova_query_requests_create("delete it"));

  agent::ToolRegistry registry;
  add_tool(registry, "alpha", "Does a b c.");
  add_tool(registry, "beta", "Nothing.");
  // Only stop words and one-letter parts: no terms, so only the whole query matches.
  EXPECT_EQ(match_names(search(registry, {{"mode", "search"}, {"query", "a b c"}})),
            (std::vector<std::string>{"alpha"}));
  // An empty query returns everything by name, with the default limit.
  const auto all = search(registry, {{"mode", "search"}, {"query", "  "}});
  EXPECT_EQ(match_names(all), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(all["query"], "");
  EXPECT_EQ(all["matchCount"], 2);
}

TEST(SearchZentovaTool, LimitsAndDecodingErrors) {
  agent::ToolRegistry registry;
  for (int i = 0; i < 60; ++i) add_tool(registry, "tool_" + std::to_string(100 + i));
  const auto count = [&](core::Json limit) {
    return search(registry, {{"mode", "search"}, {"limit", std::move(limit)}})["matchCount"]
        .get<int>();
  };
  EXPECT_EQ(count(nullptr), 20);
  EXPECT_EQ(count(0), 1);
  EXPECT_EQ(count(500), 50);
  EXPECT_EQ(count(3.0), 3);

  struct Case {
    core::Json input;
    const char* error;
  };
  const Case cases[] = {
      {{{"mode", "search"}, {"limit", -1}},
       "Invalid search_zentova_tool input: limit must be non-negative"},
      {{{"mode", "search"}, {"limit", 2.5}},
       "Invalid search_zentova_tool input: limit must be an integer"},
      {{{"mode", "Search"}}, nullptr},
      {{{"mode", nullptr}}, nullptr},
      {{{"mode", "get"}, {"tool_name", "x"}, {"toolName", "y"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto result = handle_search_zentova_tool(registry, c.input);
    ASSERT_FALSE(result);
    if (c.error != nullptr) {
      EXPECT_EQ(result.error(), c.error);
    } else {
      EXPECT_TRUE(result.error().starts_with("Invalid search_zentova_tool input: "))
          << result.error();
    }
  }
}

TEST(SearchZentovaTool, GetMode) {
  agent::ToolRegistry registry;
  add_tool(registry, "target", "Full description.",
           core::Json{{"type", "object"},
                      {"anyOf", core::Json::array({1})},
                      {"properties", core::Json::object()}});
  add_tool(registry, "spec_only", "x", object_schema(), false);
  add_tool(registry, "call_mcp_tool");

  const auto got = search(registry, {{"mode", "get"}, {"toolName", " target "}});
  EXPECT_EQ(got["tool"]["name"], "target");
  EXPECT_EQ(got["tool"]["description"], "Full description.");
  EXPECT_EQ(got["tool"]["inputSchema"],
            (core::Json{{"type", "object"}, {"properties", core::Json::object()}}));

  struct Case {
    core::Json input;
    const char* error;
  };
  const Case cases[] = {
      {{{"mode", "get"}}, "mode='get' requires tool_name"},
      {{{"mode", "get"}, {"tool_name", " "}}, "mode='get' requires tool_name"},
      {{{"mode", "get"}, {"tool_name", "call_mcp_tool"}},
       "'call_mcp_tool' is a lazy bridge helper, not a target Zentova app tool"},
      {{{"mode", "get"}, {"tool_name", "missing"}}, "Zentova app tool 'missing' was not found"},
      {{{"mode", "get"}, {"tool_name", "spec_only"}},
       "Zentova app tool 'spec_only' has no executable handler"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto result = handle_search_zentova_tool(registry, c.input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
}

TEST(CallZentovaTool, ChecksAndDispatch) {
  agent::ToolRegistry registry;
  auto echo = add_tool(registry, "echo");
  add_tool(registry, "spec_only", "x", object_schema(), false);

  auto ran =
      handle_call_zentova_tool("/w", core::Json{{"toolName", "echo"}, {"arguments", {{"a", 1}}}},
                               registry, "c1", RelayEndpoint{});
  ASSERT_TRUE(ran);
  EXPECT_EQ((*ran)["content"][0]["text"], "echo ran");
  EXPECT_EQ(echo->last_input, (core::Json{{"a", 1}}));
  EXPECT_EQ(echo->last_working_dir, "/w");
  EXPECT_EQ(echo->last_conversation, "c1");

  struct Case {
    core::Json input;
    std::int64_t code;
    const char* message;
  };
  const Case cases[] = {
      {core::Json::object(), -32602, "Invalid call_zentova_tool input: missing field `tool_name`"},
      {{{"tool_name", 5}}, -32602, nullptr},
      {{{"tool_name", " "}}, -32602, "Missing required tool_name"},
      {{{"tool_name", "search_zentova_tool"}},
       -32602,
       "'search_zentova_tool' cannot be called through call_zentova_tool"},
      {{{"tool_name", "spec_only"}}, -32601, "Tool 'spec_only' is not available"},
      {{{"tool_name", "web_open"}}, -32601, "Tool 'web_open' is not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    auto result = handle_call_zentova_tool(std::nullopt, c.input, registry, std::nullopt, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

TEST(ScheduledAliases, NamesAndRejection) {
  struct Case {
    const char* name;
    const char* normalized;
  };
  const Case cases[] = {
      {"  mcp__zentova-tools__chat_read ", "chat_read"},
      {"mcp__ZENTOVA_TOOLS__ chat_read", "chat_read"},
      {"mcp__zentova-tools__", ""},
      {"mcp__other__chat_read", "mcp__other__chat_read"},
      {"MCP__zentova-tools__chat_read", "MCP__zentova-tools__chat_read"},
      {"mcp__zentova-tools", "mcp__zentova-tools"},
      {"read_file", "read_file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_internal_scheduled_tool_name(c.name), c.normalized) << c.name;
  }
  EXPECT_TRUE(is_call_zentova_tool_name(" Call_Zentova_Tool "));
  EXPECT_FALSE(is_call_zentova_tool_name("call_zentova_tools"));
  EXPECT_EQ(scheduled_run_command_rejection(),
            "run_command is not available through scheduled zentova-tools MCP aliases");
}

}  // namespace
}  // namespace zentova::infra::internal_mcp
