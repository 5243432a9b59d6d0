// Condensation through the OpenAI-compatible provider against the fake model service.
#include <gtest/gtest.h>

#include "desktop/application/trace_runtime/trace_runtime.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"
#include "desktop/infrastructure/providers/openai/openai_provider.hpp"
#include "desktop/infrastructure/tool_output/tool_output_condenser.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::tool_output {
namespace {

using nlohmann::json;
using testsupport::FakeProviderServer;
using testsupport::kOpenAiChatPath;
using testsupport::ScopedEnv;
using testsupport::ScriptedReply;

class RecordingCollector final : public app::trace_runtime::TraceRunCollector {
 public:
  void record_phase_start(app::trace_runtime::RuntimePhase) override {}
  void record_phase_finish(app::trace_runtime::RuntimePhase) override {}
  void set_effective_runtime_config_graph(
      std::optional<domain::EffectiveRuntimeConfigGraph>) override {}
  void set_known_subagent_names(std::vector<std::string>) override {}
  void persist(std::string, std::optional<std::string>) override {}
  void record_supporting_runtime_config_graph(domain::EffectiveRuntimeConfigGraph graph) override {
    graphs.push_back(std::move(graph));
  }
  std::vector<domain::EffectiveRuntimeConfigGraph> graphs;
};

class CondensationWithModel : public ::testing::Test {
 protected:
  CondensationRequest request() {
    CondensationRequest r;
    r.provider_id = "openai";
    r.model_id = "gpt-4o";
    r.provider = std::make_shared<openai::OpenAiProvider>();
    r.tool_name = "read_file";
    r.input = json{{"path", "build.log"}, {"question", "Which step failed?"}};
    r.output = std::string(4500, 'a') + "\nstep link failed\n" + std::string(100, 'z');
    return r;
  }

  testsupport::TempHome home;
  FakeProviderServer server;
  ScopedEnv key{"OPENAI_API_KEY", "sk-test-0123456789"};
  ScopedEnv url{"OPENAI_BASE_URL", server.base_url()};
};

TEST_F(CondensationWithModel, SendsOneStrictRequestAndFormatsTheAnswer) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::text_reply({"Answer:\nThe link step.\nUncertainty:\nnone"}));
  auto r = request();
  auto collector = std::make_shared<RecordingCollector>();
  r.trace_collector = collector;
  const std::string condensed = condense_tool_output(r);
  EXPECT_EQ(condensed,
            "[Condensed tool output]\nTool: read_file\nOriginal size: 4618 chars\n"
            "Intent: Which step failed?\nAnswer:\nThe link step.\n\nUncertainty:\nnone");

  const auto requests = server.requests_for(kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 1u);
  const json body = requests[0].json();
  EXPECT_EQ(body["model"], "gpt-4o");
  std::string system_text;
  std::string user_text;
  for (const auto& message : body["messages"]) {
    if (message["role"] == "system") system_text = message["content"].get<std::string>();
    if (message["role"] == "user") user_text = message["content"].get<std::string>();
  }
  EXPECT_EQ(system_text.rfind("You are a strict tool-output condenser for an autonomous coding "
                              "agent.",
                              0),
            0u);
  const std::string excerpt = std::string(5990, 'a');
  EXPECT_EQ(user_text.rfind("Tool name: read_file\nProvider: openai\nModel: gpt-4o\n"
                            "First-class intent from the tool input. Answer this prompt directly "
                            "from the data:\nWhich step failed?\nRelevant tool input:\n"
                            "{\"path\":\"build.log\",\"question\":\"Which step failed?\"}\n"
                            "Large output excerpt:\n<<<\n",
                            0),
            0u)
      << user_text;
  EXPECT_NE(user_text.find("\nstep link failed\n"), std::string::npos);
  EXPECT_EQ(user_text.substr(user_text.size() - 4), "\n>>>");

  ASSERT_EQ(collector->graphs.size(), 1u);
  const std::string expected_id =
      "openai:tool-output-condensation:" +
      domain::stable_hash("read_file:gpt-4o:" + std::to_string(r.output.size()));
  EXPECT_EQ(collector->graphs[0], domain::EffectiveRuntimeConfigGraph::supporting_invocation(
                                      expected_id, "openai", "gpt-4o", "tool-output-condensation"));
}

TEST_F(CondensationWithModel, FailedOrUnusableRepliesFallBackWithTheirReason) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"provider error", ScriptedReply::error(500, R"({"error":{"message":"boom"}})"),
       "deterministic truncation fallback: tool output condensation failed (provider=openai, "
       "model=gpt-4o): "},
      {"empty reply", ScriptedReply::text_reply({"   "}),
       "deterministic truncation fallback: tool output condensation returned an empty response "
       "(provider=openai, model=gpt-4o)"},
      {"tool calls", ScriptedReply::tool_reply({{"c1", "read_file", "{}"}}, {"text too"}),
       "deterministic truncation fallback: tool output condensation requested tool calls "
       "unexpectedly (provider=openai, model=gpt-4o)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(kOpenAiChatPath, c.reply);
    const std::string condensed = condense_tool_output(request());
    EXPECT_EQ(condensed.rfind("[Condensed tool output - deterministic fallback]\n", 0), 0u)
        << condensed;
    EXPECT_NE(condensed.find("Focused extraction for intent: Which step failed?\n"
                             "L2 (2): step link failed"),
              std::string::npos)
        << condensed;
    EXPECT_NE(condensed.find("\n\nUncertainty:\n" + c.reason), std::string::npos) << condensed;
  }
}

TEST_F(CondensationWithModel, ToolUseMarkerAloneIsRefused) {
  ScriptedReply reply = ScriptedReply::text_reply({"Answer: 42"});
  reply.stop_reason = "tool_calls";
  server.enqueue(kOpenAiChatPath, reply);
  const std::string condensed = condense_tool_output(request());
  EXPECT_NE(condensed.find("tool output condensation expected text only (provider=openai, "
                           "model=gpt-4o)"),
            std::string::npos)
      << condensed;
}

TEST_F(CondensationWithModel, CancelledCallEndsInTheFallback) {
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"never used"}));
  core::CancellationToken cancel;
  cancel.cancel();
  const std::string condensed = condense_tool_output(request(), cancel);
  EXPECT_NE(condensed.find("tool output condensation failed (provider=openai, model=gpt-4o)"),
            std::string::npos)
      << condensed;
}

}  // namespace
}  // namespace zentova::infra::tool_output
