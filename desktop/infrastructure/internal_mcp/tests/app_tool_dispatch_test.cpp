#include "desktop/infrastructure/internal_mcp/app_tool_dispatch.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "desktop/infrastructure/internal_mcp/acp_bridge_image_provider.hpp"
#include "desktop/infrastructure/internal_mcp/tests/test_registry.hpp"
#include "testsupport/loopback_http_server.hpp"

namespace zentova::infra::internal_mcp {
namespace {

using testing::add_tool;

// A stand-in relay that answers with a scripted status and body and keeps what it was sent.
struct ScriptedRelay {
  ScriptedRelay() {
    server.server().Post("/internal-tool-relay", [this](const httplib::Request& request,
                                                        httplib::Response& response) {
      std::lock_guard lock(mutex);
      last_body = request.body;
      last_token = request.get_header_value("X-Zentova-Internal-Tool-Relay-Token");
      response.status = status;
      response.set_content(body, "application/json");
    });
    server.start();
  }
  RelayEndpoint endpoint() const {
    RelayEndpoint relay;
    relay.url = server.url("/internal-tool-relay");
    relay.token = "tok";
    return relay;
  }

  testsupport::LoopbackHttpServer server;
  std::mutex mutex;
  int status = 200;
  std::string body = R"({"output":"done","is_error":false})";
  std::string last_body;
  std::string last_token;
};

DispatchResult dispatch(const agent::ToolRegistry& registry, std::string_view tool,
                        const RelayEndpoint& relay, std::optional<std::string> working_dir = {}) {
  return dispatch_zentova_registry_tool(working_dir, core::Json::object(), registry, tool, tool,
                                        std::nullopt, relay);
}

TEST(RelayedDispatch, UnavailableWithoutEndpointEvenWithALocalHandler) {
  agent::ToolRegistry registry;
  auto local = add_tool(registry, "web_open");
  for (RelayEndpoint relay : {RelayEndpoint{}, RelayEndpoint{"http://127.0.0.1:1/x", {}, {}, {}}}) {
    auto result = dispatch(registry, "web_open", relay);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              (DispatchError{-32603, "Internal tool relay is unavailable in this session"}));
  }
  // A token of blanks counts as missing.
  auto from_env = RelayEndpoint::from_env(BridgeEnvironment(std::map<std::string, std::string>{
      {"ZENTOVA_INTERNAL_TOOL_RELAY_URL", "http://127.0.0.1:1/x"},
      {"ZENTOVA_INTERNAL_TOOL_RELAY_TOKEN", "   "}}));
  EXPECT_FALSE(from_env.token);
  EXPECT_EQ(local->calls, 0);
}

TEST(RelayedDispatch, RepliesAndRequestShape) {
  ScriptedRelay relay;
  agent::ToolRegistry registry;
  struct Case {
    int status;
    std::string body;
    std::optional<agent::ToolOutput> output;
    const char* error;  // exact, or a prefix ending in ": "
  };
  const Case cases[] = {
      {200, R"({"output":"done","is_error":false})", agent::ToolOutput::success("done"), nullptr},
      {200, R"({"output":"page failed","is_error":true})", agent::ToolOutput::error("page failed"),
       nullptr},
      {401, "  {\"error\":\"Unauthorized\"}\n", std::nullopt,
       "Internal tool relay request failed with status 401: {\"error\":\"Unauthorized\"}"},
      {500, "", std::nullopt, "Internal tool relay request failed with status 500"},
      {200, R"({"result":1})", std::nullopt, "Failed to decode internal tool relay response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    {
      std::lock_guard lock(relay.mutex);
      relay.status = c.status;
      relay.body = c.body;
    }
    auto result = dispatch(registry, "app_state_get", relay.endpoint());
    if (c.output) {
      ASSERT_TRUE(result) << result.error().message;
      EXPECT_EQ(*result, *c.output);
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, -32603);
    const std::string expected = c.error;
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(result.error().message.starts_with(expected)) << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, expected);
    }
  }
  std::lock_guard lock(relay.mutex);
  EXPECT_EQ(relay.last_token, "tok");
  EXPECT_EQ(relay.last_body, R"({"tool_name":"app_state_get","input":{},"working_dir":null})");
}

TEST(RelayedDispatch, ConversationAndAwsIdentityFromTheEnvironment) {
  ScriptedRelay relay;
  auto endpoint = RelayEndpoint::from_env(BridgeEnvironment(std::map<std::string, std::string>{
      {"ZENTOVA_INTERNAL_TOOL_RELAY_URL", relay.server.url("/internal-tool-relay")},
      {"ZENTOVA_INTERNAL_TOOL_RELAY_TOKEN", "tok"},
      {"ZENTOVA_INTERNAL_MCP_PARENT_CONVERSATION_ID", " c-2 "},
      {"ZENTOVA_INTERNAL_MCP_ACP_RUNTIME_CONTEXT",
       R"({"awsProfile":"dev","aws_region":"us-west-2"})"}}));
  ASSERT_TRUE(dispatch(agent::ToolRegistry(), "spawn_subagent", endpoint, "/w"));
  std::lock_guard lock(relay.mutex);
  EXPECT_EQ(
      relay.last_body,
      R"({"tool_name":"spawn_subagent","input":{},"working_dir":"/w","conversation_id":" c-2 ",)"
      R"("aws_profile":"dev","aws_region":"us-west-2"})");
}

TEST(RelayedDispatch, RefusedConnectionIsARequestFailure) {
  RelayEndpoint relay;
  relay.url = "http://127.0.0.1:" + std::to_string(testsupport::unused_loopback_port()) + "/x";
  relay.token = "tok";
  auto result = dispatch(agent::ToolRegistry(), "web_open", relay);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("Internal tool relay request failed: "))
      << result.error().message;
}

TEST(LocalDispatch, NotFoundNamesBothNames) {
  agent::ToolRegistry registry;
  add_tool(registry, "echo");
  auto result = dispatch_zentova_registry_tool(std::nullopt, core::Json::object(), registry,
                                               "resolved_name", "asked name", std::nullopt, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(
      result.error(),
      (DispatchError{-32601, "Tool 'resolved_name' is not available (requested as 'asked name')"}));
}

TEST(AcpBridgeImageProvider, PromptRunAndReplies) {
  AcpBridgeRuntimeContext context;
  context.preset_id = "claude";
  context.model_id = "gpt-5";
  context.supports_vision = true;
  context.options.command_line = "   ";
  context.options.aws_region = "eu-west-1";
  AcpBridgeImageProvider provider(context, acp_bridge_image_model_info("gpt-5", true));
  EXPECT_EQ(provider.provider_info().id, "acp-bridge");
  EXPECT_EQ(provider.model().description, "ACP bridge image-analysis model");
  EXPECT_TRUE(provider.model().context_window.has_value());

  std::optional<AcpPromptRun> seen;
  std::string reply = "  A red square.  \n";
  set_acp_prompt_runner([&](const AcpPromptRun& run) -> Result<std::string, std::string> {
    seen = run;
    return reply;
  });
  std::vector<domain::ChatMessage> messages = {
      {domain::ChatRole::System, "be brief", std::nullopt, std::nullopt, std::nullopt},
      {domain::ChatRole::User, "first", std::nullopt, std::nullopt, std::nullopt},
      {domain::ChatRole::User, "describe", std::vector<domain::ImageData>{{"AAAA", "image/png"}},
       std::nullopt, std::nullopt},
      {domain::ChatRole::Assistant, "ignored", std::nullopt, std::nullopt, std::nullopt},
  };
  auto answered = provider.chat(provider.model().id, messages, app::ChatConfig{});
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(answered->content, "A red square.");
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->launch_command, "claude-agent-acp");
  EXPECT_EQ(seen->prompt, "describe");
  EXPECT_EQ(seen->images.size(), 1u);
  EXPECT_EQ(seen->prior_messages.size(), 2u);
  EXPECT_EQ(seen->options.aws_region, "eu-west-1");
  EXPECT_TRUE(seen->session_key.starts_with("acp-bridge-image-analysis-"));

  reply = " \n ";
  auto blank = provider.chat(provider.model().id, messages, app::ChatConfig{});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "ACP bridge image analysis returned an empty response");

  auto other_model = provider.chat("other-model", messages, app::ChatConfig{});
  ASSERT_FALSE(other_model);
  EXPECT_EQ(other_model.error(),
            "ACP bridge image provider was asked to use model 'other-model' but only '" +
                provider.model().id + "' is available");

  auto no_user = provider.chat(provider.model().id, {messages[0]}, app::ChatConfig{});
  ASSERT_FALSE(no_user);
  EXPECT_EQ(no_user.error(), "ACP bridge image analysis requires a user message");

  set_acp_prompt_runner([](const AcpPromptRun&) -> Result<std::string, std::string> {
    return tl::unexpected(
        std::string("The ACP session runtime is not available yet in this build."));
  });
  auto failed = provider.chat(provider.model().id, messages, app::ChatConfig{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "ACP bridge image analysis failed: The ACP session runtime is not available yet in "
            "this build.");
  EXPECT_FALSE(provider.fetch_models({}));
}

}  // namespace
}  // namespace zentova::infra::internal_mcp
