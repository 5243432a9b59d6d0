#include "desktop/infrastructure/internal_mcp/mcp_discovery_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "desktop/infrastructure/internal_mcp/app_tool_meta.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::internal_mcp {
namespace {

namespace fs = std::filesystem;

class Discovery : public ::testing::Test {
 protected:
  void write_config(const core::Json& servers) {
    fs::create_directories(home_.data_dir());
    std::ofstream(home_.data_dir() / "mcp_servers.json")
        << core::dump_json(core::Json{{"mcpServers", servers}});
  }
  agent::ToolResult run(const char* tool, const core::Json& input,
                        std::optional<std::vector<std::string>> allowed = std::nullopt) {
    agent::ToolRegistry registry;
    register_mcp_discovery_tools_with_allowed_servers(registry, std::move(allowed));
    agent::ToolInvocation invocation;
    invocation.name = tool;
    invocation.input = input;
    return registry.handler(tool)->handle(invocation);
  }
  std::string error_of(const char* tool, const core::Json& input,
                       std::optional<std::vector<std::string>> allowed = std::nullopt) {
    auto result = run(tool, input, std::move(allowed));
    EXPECT_FALSE(result) << input.dump();
    if (result) return {};
    EXPECT_EQ(result.error().kind(), agent::ToolError::Kind::Execution);
    return result.error().message();
  }

  testsupport::TempHome home_;
  const core::Json servers_ = {
      {"Alpha", {{"command", "/nonexistent/zentova-test-server"}, {"allowedTools", {"x"}}}},
      {"beta", {{"command", "true"}, {"disabled", true}}}};
};

TEST_F(Discovery, ListServersFiltersWithoutStartingAnything) {
  write_config(servers_);
  auto listed =
      run("search_mcp_tool", core::Json::object(), std::vector<std::string>{" alpha ", "BETA", ""});
  ASSERT_TRUE(listed) << listed.error().message();
  auto value = core::parse_json(listed->output).value();
  EXPECT_EQ(value["servers"], (core::Json::array({{{"name", "Alpha"},
                                                   {"disabled", false},
                                                   {"allowedTools", {"x"}},
                                                   {"status", "configured"}}})));
  EXPECT_TRUE(value["instructions"].get<std::string>().starts_with("Call search_mcp_tool"));

  auto none = run("search_mcp_tool", {{"mode", "list_servers"}, {"query", "x"}},
                  std::vector<std::string>{});
  ASSERT_TRUE(none);
  EXPECT_EQ(core::parse_json(none->output).value()["servers"], core::Json::array());
}

TEST_F(Discovery, RefusalsAndDecodingErrors) {
  write_config(servers_);
  using Allowed = std::optional<std::vector<std::string>>;
  struct Case {
    const char* tool;
    core::Json input;
    Allowed allowed;
    const char* error;
  };
  const Case cases[] = {
      {"call_mcp_tool", core::Json::object(), std::nullopt,
       "Invalid call_mcp_tool input: missing field `server_name`"},
      {"call_mcp_tool",
       {{"server_name", "a"}, {"serverName", "a"}, {"tool_name", "t"}},
       std::nullopt,
       "Invalid call_mcp_tool input: duplicate field `server_name`"},
      {"call_mcp_tool",
       {{"serverName", " "}, {"toolName", "t"}},
       std::nullopt,
       "server_name is required"},
      {"call_mcp_tool",
       {{"server_name", "alpha"}, {"tool_name", " "}},
       std::nullopt,
       "tool_name is required"},
      {"call_mcp_tool",
       {{"server_name", " alpha "}, {"tool_name", "x"}},
       Allowed(std::vector<std::string>{}),
       "MCP server 'alpha' is not exposed to call_mcp_tool"},
      {"call_mcp_tool",
       {{"server_name", "beta"}, {"tool_name", "x"}},
       Allowed(std::vector<std::string>{"beta"}),
       "MCP server 'beta' is not callable"},
      {"call_mcp_tool",
       {{"server_name", "gamma"}, {"tool_name", "x"}},
       std::nullopt,
       "MCP server 'gamma' is not callable"},
      {"search_mcp_tool", {{"mode", nullptr}}, std::nullopt, nullptr},
      {"search_mcp_tool",
       {{"mode", "search"}, {"limit", "5"}},
       std::nullopt,
       "Invalid search_mcp_tool input: limit must be an integer"},
      {"search_mcp_tool",
       {{"mode", "search"}, {"server_name", " nope "}},
       std::nullopt,
       "MCP server 'nope' is not searchable"},
      {"search_mcp_tool",
       {{"mode", "search"}, {"server_name", "beta"}},
       std::nullopt,
       "MCP server 'beta' is not searchable"},
      {"search_mcp_tool",
       {{"mode", "get"}, {"tool_name", "x"}},
       std::nullopt,
       "mode='get' requires server_name"},
      {"search_mcp_tool",
       {{"mode", "get"}, {"server_name", "alpha"}},
       std::nullopt,
       "mode='get' requires tool_name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.dump());
    const std::string message = error_of(c.tool, c.input, c.allowed);
    if (c.error != nullptr) {
      EXPECT_EQ(message, c.error);
    } else {
      EXPECT_TRUE(message.starts_with("Invalid search_mcp_tool input: ")) << message;
    }
  }
}

TEST_F(Discovery, AServerThatCannotStartFailsTheWholeSearch) {
  write_config(servers_);
  const std::string message =
      error_of("search_mcp_tool", {{"mode", "search"}, {"server_name", "ALPHA"}, {"query", "x"}});
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find("not searchable"), std::string::npos) << message;
}

TEST_F(Discovery, AnUnusableEntryFailsTheListing) {
  write_config({{"web", {{"transport", "streamableHttp"}}}});
  const std::string message = error_of("search_mcp_tool", core::Json::object());
  EXPECT_TRUE(message.starts_with("MCP server 'web' config is invalid: ")) << message;
}

TEST(ImageNormalisation, DataUrlsAndBadData) {
  auto plain = normalize_provider_image_for_model_input("iVBORw0KGgo=", "image/png");
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->media_type, "image/png");
  auto url = normalize_provider_image_for_model_input("data:image/JPEG;base64,/9j/4A==", "");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->data, "/9j/4A==");
  EXPECT_EQ(url->media_type, "image/jpeg");
  auto bad = normalize_provider_image_for_model_input("%%%", "image/png");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid base64 image data: ")) << bad.error();
}

TEST(LazyMetaTools, EachCallBuildsItsOwnRuntime) {
  testsupport::TempHome home;
  agent::ToolRegistry registry;
  register_lazy_zentova_tools(registry);
  EXPECT_TRUE(registry.spec("search_zentova_tool")->parallel_safe);
  EXPECT_TRUE(registry.spec("call_zentova_tool")->mutating);

  agent::ToolInvocation search;
  search.name = "search_zentova_tool";
  search.input = {{"mode", "get"}, {"tool_name", "list_directory"}};
  auto found = registry.handler("search_zentova_tool")->handle(search);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_NE(found->output.find("\"inputSchema\""), std::string::npos);

  agent::ToolInvocation call;
  call.name = "call_zentova_tool";
  call.input = {{"tool_name", "list_directory"}, {"arguments", {{"path", home.path().string()}}}};
  auto ran = registry.handler("call_zentova_tool")->handle(call);
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_FALSE(ran->is_error);
  auto result = core::parse_json(ran->output);
  ASSERT_TRUE(result) << ran->output;
  EXPECT_EQ((*result)["isError"], false);

  call.input = {{"tool_name", "no_such_tool"}};
  auto refused = registry.handler("call_zentova_tool")->handle(call);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), agent::ToolError::execution("Tool 'no_such_tool' is not available"));

  // A variable the runtime cannot read fails the call before any tool runs.
  testsupport::ScopedEnv bad("ZENTOVA_INTERNAL_MCP_DISCOVERY_ALLOWED_SERVERS", "{");
  auto failed = registry.handler("search_zentova_tool")->handle(search);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with(
      "Invalid ZENTOVA_INTERNAL_MCP_DISCOVERY_ALLOWED_SERVERS payload"))
      << failed.error().message();
}

}  // namespace
}  // namespace zentova::infra::internal_mcp
