// The agent loop with the built-in tools registered through CoreToolHandler, talking to the
// fake model service through the OpenAI provider.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/infrastructure/agent_next_gen/core_tool_handler.hpp"
#include "desktop/infrastructure/providers/openai/openai_provider.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "desktop/infrastructure/tools/file_access_policy.hpp"
#include "modules/agent-core/src/agent/agent.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::agent_next_gen {
namespace {

using nlohmann::json;
using testsupport::FakeProviderServer;
using testsupport::ScopedEnv;
using testsupport::ScriptedReply;
using testsupport::ScriptedToolCall;
namespace fs = std::filesystem;

// Hands the agent's messages to a chat provider, with the registry's tools.
class ChatProviderBridge final : public agent::AgentProvider {
 public:
  ChatProviderBridge(std::shared_ptr<app::ChatProvider> provider, std::vector<json> tools)
      : provider_(std::move(provider)), tools_(std::move(tools)) {}

  tl::expected<agent::AgentProviderResponse, std::string> call(
      std::vector<agent::AgentMessage> messages, const agent::AgentConfig&,
      const std::string& model, const std::shared_ptr<agent::EventEmitter>&,
      const core::CancellationToken& cancel) override {
    std::vector<app::ChatMessage> chat;
    for (auto& message : messages) {
      app::ChatMessage out;
      out.role = static_cast<app::ChatRole>(static_cast<int>(message.role));
      out.content = std::move(message.content);
      out.tool_call_id = std::move(message.tool_call_id);
      out.tool_calls = std::move(message.tool_calls);
      chat.push_back(std::move(out));
    }
    app::ChatConfig config;
    config.stream_content = false;
    config.tools_json = tools_;
    auto response = provider_->chat(model, std::move(chat), config, nullptr, cancel);
    if (!response) return tl::make_unexpected(response.error());
    agent::AgentProviderResponse out;
    out.content = response->content;
    out.tool_calls = response->tool_calls;
    return out;
  }

 private:
  std::shared_ptr<app::ChatProvider> provider_;
  std::vector<json> tools_;
};

class NullEmitter final : public agent::EventEmitter {
 public:
  void emit(agent::AgentEvent) override {}
};

// A temporary home with a project folder and the OpenAI provider pointed at the fake service.
class WithFakeModel : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::forget_cached_full_access();
    fs::create_directories(work);
  }

  testsupport::TempHome home;
  FakeProviderServer server;
  ScopedEnv key{"OPENAI_API_KEY", "sk-test-0123456789"};
  ScopedEnv url{"OPENAI_BASE_URL", server.base_url()};
  ScopedEnv log{"ZENTOVA_LOG_PATH", (home.path() / "zentova.log").string()};
  const fs::path work = home.path() / "project";
};

TEST_F(WithFakeModel, AgentReadsThenWritesAndSendsBothResults) {
  std::ofstream(work / "in.txt") << "source text";

  server.enqueue(
      testsupport::kOpenAiChatPath,
      ScriptedReply::tool_reply({ScriptedToolCall{"call_1", "read_file", R"({"path":"in.txt"})"}}));
  server.enqueue(testsupport::kOpenAiChatPath,
                 ScriptedReply::tool_reply({ScriptedToolCall{
                     "call_2", "write_file", R"({"path":"out.txt","content":"copied"})"}}));
  server.enqueue(testsupport::kOpenAiChatPath, ScriptedReply::text_reply({"All done."}));

  agent::ToolRegistry registry;
  register_builtin_agent_tools(registry, std::make_shared<CoreToolHandler>(), false);
  std::vector<json> tool_list;
  for (const auto& spec : registry.specs()) tool_list.push_back(agent_tool_spec_to_json(spec));

  auto provider = std::make_shared<ChatProviderBridge>(std::make_shared<openai::OpenAiProvider>(),
                                                       std::move(tool_list));
  agent::AgentConfig config;
  config.working_dir = work.string();
  agent::Agent agent =
      agent::AgentBuilder(provider, "gpt-4o")
          .with_config(config)
          .with_tool_router(agent::ToolRouter(std::move(registry)))
          .with_approval_mode(0)
          .build(std::make_shared<NullEmitter>(), nullptr, std::make_shared<agent::NeverStop>());
  auto result =
      agent.run_message({}, agent::AgentMessage::text(agent::AgentRole::User, "copy in.txt"));
  ASSERT_TRUE(result.has_value()) << result.error().to_string();
  EXPECT_EQ(*result, "All done.");

  std::ifstream written(work / "out.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "copied");

  const auto requests = server.requests_for(testsupport::kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 3u);
  const json first = requests[0].json();
  bool offers_read_file = false;
  for (const auto& tool : first["tools"]) {
    if (tool["function"]["name"] == "read_file") offers_read_file = true;
  }
  EXPECT_TRUE(offers_read_file);
  std::map<std::string, std::string> results;
  const json third = requests[2].json();
  for (const auto& message : third["messages"]) {
    if (message["role"] == "tool") {
      results[message["tool_call_id"].get<std::string>()] = message["content"].get<std::string>();
    }
  }
  EXPECT_EQ(results["call_1"], "source text");
  EXPECT_EQ(results["call_2"],
            "Successfully wrote 6 bytes to " + (fs::canonical(work) / "out.txt").string());
}

// A read of 4,001 characters reaches the model condensed by the run's own model, or by the
// deterministic fallback when that call fails.
TEST_F(WithFakeModel, HandlerCondensesLargeOutputsByTheModelOrTheFallback) {
  std::ofstream(work / "big.txt") << std::string(3991, 'x') << "\nfatal: 42";  // 4,001 chars

  ImageToolRuntimeContext route{"openai", "gpt-4o", std::make_shared<openai::OpenAiProvider>(),
                                nullptr};
  CoreToolHandler handler(route, default_screenshot_executor);
  agent::ToolInvocation invocation;
  invocation.id = "call_1";
  invocation.name = "read_file";
  invocation.input = json{{"path", "big.txt"}};
  invocation.working_dir = work.string();
  invocation.purpose = "find the fatal error";

  server.enqueue(testsupport::kOpenAiChatPath,
                 ScriptedReply::text_reply({"Answer:\nfatal: 42\nUncertainty:\nnone"}));
  auto condensed = handler.handle(invocation);
  ASSERT_TRUE(condensed.has_value());
  EXPECT_EQ(condensed->output,
            "[Condensed tool output]\nTool: read_file\nOriginal size: 4001 chars\nIntent: Use "
            "the large output to satisfy this agent purpose: find the fatal error\nAnswer:\n"
            "fatal: 42\n\nUncertainty:\nnone");
  ASSERT_EQ(server.request_count(testsupport::kOpenAiChatPath), 1u);

  server.enqueue(testsupport::kOpenAiChatPath, ScriptedReply::error(500, "{}"));
  auto fallback = handler.handle(invocation);
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->output.rfind("[Condensed tool output - deterministic fallback]\n", 0), 0u)
      << fallback->output;
  EXPECT_NE(fallback->output.find("L2 (1): fatal: 42"), std::string::npos) << fallback->output;
  EXPECT_NE(fallback->output.find("tool output condensation failed (provider=openai, "
                                  "model=gpt-4o)"),
            std::string::npos);

  // Failures are never condensed.
  invocation.input = json{{"path", "missing.txt"}};
  auto failed = handler.handle(invocation);
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(failed->is_error);
  EXPECT_EQ(failed->output.find("[Condensed"), std::string::npos);
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
