#include "desktop/application/agent_execution/runtime_execution_policy.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/application/agent_execution/agent_output.hpp"
#include "desktop/application/agent_execution/runtime_phase.hpp"

namespace zentova::app::agent_execution {
namespace {

using nlohmann::json;

ChatMessage tool_result(std::size_t chars, char fill = 'x') {
  ChatMessage message;
  message.role = ChatRole::Tool;
  message.tool_call_id = "call";
  message.content = std::string(chars, fill);
  return message;
}

const RuntimeExecutionPolicyService& policy() { return runtime_execution_policy_service(); }

TEST(TruncateChars, CountsCharactersAndMarksCuts) {
  EXPECT_EQ(truncate_chars("héllo", 2), "hé...");
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("a", 0), "...");
}

TEST(SanitizeHistory, DropsEmptyMessagesAndReplacesImages) {
  ChatMessage blank;
  blank.content = " \n ";
  ChatMessage image_only;
  image_only.content = "  ";
  image_only.images = std::vector<ImageData>{{"AAAA", "image/png"}};
  ChatMessage captioned;
  captioned.content = "  look ";
  captioned.images = std::vector<ImageData>{{"AAAA", "image/png"}, {"BBBB", "image/png"}};
  auto out = policy().sanitize_history_for_runtime({blank, image_only, captioned});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].content,
            "[Historical image attachment omitted to keep context compact. Removed 1 image(s).]");
  EXPECT_FALSE(out[0].images.has_value());
  EXPECT_EQ(out[1].content,
            "look\n[Historical image attachment omitted to keep context compact. Removed 2 "
            "image(s).]");
  EXPECT_TRUE(policy().sanitize_history_for_runtime({}).empty());
}

TEST(SanitizeHistory, ToolInputsAndNotes) {
  // {"k":"..."} is 8 characters around the value.
  auto input_of = [](std::size_t total) { return json{{"k", std::string(total - 8, 'a')}}; };
  ChatMessage assistant;
  assistant.role = ChatRole::Assistant;
  assistant.content = std::string(601, 'n');
  assistant.tool_calls =
      std::vector<ToolCall>{{"a", "t", input_of(800)}, {"b", "t", input_of(801)}};
  auto out = policy().sanitize_history_for_runtime({assistant});
  ASSERT_EQ(out.size(), 1u);
  const auto& calls = *out[0].tool_calls;
  EXPECT_EQ(calls[0].input, input_of(800));
  EXPECT_EQ(calls[1].input["_summary"], "Historical tool input truncated for context.");
  EXPECT_EQ(calls[1].input["original_chars"], 801);
  EXPECT_EQ(calls[1].input["preview"].get<std::string>().size(), 803u);
  EXPECT_EQ(calls[1].input.dump().substr(0, 12), R"({"_summary":)");
  EXPECT_EQ(out[0].content,
            std::string(600, 'n') +
                "...\n[Historical tool-call note truncated for context. Original length: 601 "
                "chars.]");

  ChatMessage empty_calls;
  empty_calls.role = ChatRole::Assistant;
  empty_calls.tool_calls = std::vector<ToolCall>{};
  EXPECT_TRUE(policy().sanitize_history_for_runtime({empty_calls}).empty());
}

TEST(SanitizeHistory, ToolResultBudgetIsSpentNewestFirst) {
  std::vector<ChatMessage> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(tool_result(3000, static_cast<char>('a' + i)));
  auto out = policy().sanitize_history_for_runtime(ten);
  ASSERT_EQ(out.size(), 10u);
  const std::string omitted =
      "[Historical tool result omitted to keep context compact. Original length: 3000 chars.]";
  EXPECT_EQ(out[0].content, omitted);
  EXPECT_EQ(out[1].content, omitted);
  for (int i = 2; i < 10; ++i) EXPECT_EQ(out[i].content, std::string(3000, 'a' + i));

  // 23500 spent by the newest results leaves 500 for a 1000-character one, then nothing.
  std::vector<ChatMessage> partial{tool_result(1000, 'o'), tool_result(1000, 'y')};
  for (int i = 0; i < 5; ++i) partial.push_back(tool_result(3900, 'z'));
  partial.push_back(tool_result(4000, 'z'));
  auto cut = policy().sanitize_history_for_runtime(partial);
  EXPECT_EQ(cut[1].content,
            std::string(500, 'y') +
                "...\n[Historical tool result truncated for context. Original length: 1000 "
                "chars.]");
  EXPECT_EQ(cut[0].content,
            "[Historical tool result omitted to keep context compact. Original length: 1000 "
            "chars.]");

  auto big = policy().sanitize_history_for_runtime({tool_result(4000, 'q'), tool_result(5000)});
  EXPECT_EQ(big[1].content.substr(0, 4003), std::string(4000, 'x') + "...");
  // 24000 - 4003 = 19997 left: the older 4000-character result still fits whole.
  EXPECT_EQ(big[0].content, std::string(4000, 'q'));

  ChatMessage assistant_result;
  assistant_result.role = ChatRole::Assistant;
  assistant_result.tool_call_id = "x";
  assistant_result.content = "  ";
  auto kept = policy().sanitize_history_for_runtime({assistant_result});
  ASSERT_EQ(kept.size(), 1u);  // a tool call id keeps it
  EXPECT_EQ(kept[0].content, "");
}

TEST(NextGenAgentConfig, CopiesChatSettingsAndFixedLimits) {
  ChatConfig chat;
  chat.working_dir = "/w";
  chat.approved_tools = {"read_file"};
  chat.show_thinking = true;
  auto config = policy().next_gen_agent_config(chat, 200000u);
  EXPECT_EQ(config.working_dir, "/w");
  EXPECT_EQ(config.approved_tools, std::vector<std::string>{"read_file"});
  EXPECT_TRUE(config.show_thinking);
  EXPECT_EQ(config.context_window_tokens, 200000u);
  EXPECT_EQ(config.compaction_threshold_percent, 85);
  EXPECT_EQ(config.compaction_keep_recent, 24u);
  EXPECT_FALSE(config.max_iterations.has_value());
  EXPECT_FALSE(config.system_prompt.has_value());
  chat.max_iterations = 7;
  chat.system_prompt = "sys";
  auto limited = policy().next_gen_agent_config(chat, std::nullopt);
  EXPECT_EQ(limited.max_iterations, 7u);
  EXPECT_EQ(limited.system_prompt, "sys");
}

// ---- phase guards ----

struct CountingCollector final : TraceRunCollector {
  int starts = 0;
  int finishes = 0;
  std::vector<std::string> persisted;
  void record_phase_start(RuntimePhase) override { ++starts; }
  void record_phase_finish(RuntimePhase) override { ++finishes; }
  void set_effective_runtime_config_graph(
      std::optional<domain::EffectiveRuntimeConfigGraph>) override {}
  void set_known_subagent_names(std::vector<std::string>) override {}
  void persist(std::string status, std::optional<std::string> error) override {
    persisted.push_back(status + ":" + error.value_or("-"));
  }
};

TEST(RuntimePhaseTracker, GuardsFinishOnceAndUntracedRunsDoNothing) {
  auto collector = std::make_shared<CountingCollector>();
  RuntimePhaseTracker tracker(collector);
  {
    auto guard = tracker.start_phase(RuntimePhase::Assemble);
    guard.finish();
    auto moved = tracker.start_phase(RuntimePhase::Start);
    auto taken = std::move(moved);
  }
  EXPECT_EQ(collector->starts, 2);
  EXPECT_EQ(collector->finishes, 2);
  tracker.persist("error", "boom");
  EXPECT_EQ(collector->persisted, std::vector<std::string>{"error:boom"});

  RuntimePhaseTracker untraced;
  auto guard = untraced.start_phase(RuntimePhase::Tool);
  untraced.persist("success", std::nullopt);
}

// ---- agent output ----

TEST(AgentOutput, ExtractJsonValueTable) {
  struct Case {
    const char* text;
    std::optional<json> expected;
  } cases[] = {
      {"   ", std::nullopt},
      {"42", json(42)},
      {"Here it is:\n```json\n{\"a\":1}\n```", json{{"a", 1}}},
      {"```\n{bad}\n```\n```json\n{\"b\":2}\n```", json{{"b", 2}}},
      {"```json\n{\"a\":1} and prose {\"c\":3}", std::nullopt},
      {"unclosed ```json\n{\"a\":1}", json{{"a", 1}}},
      {"one {\"a\":1} two {\"b\":2}", std::nullopt},
      {"The answer is {\"a\":{\"b\":1}}.", json{{"a", {{"b", 1}}}}},
      {"{\"a\":1", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent_output::extract_json_value(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(agent_output::extract_fenced_json_candidates("```a\n x \n``` ```\n\n```"),
            std::vector<std::string_view>{"x"});
  EXPECT_EQ(agent_output::extract_json_object_candidate("} {"), std::nullopt);
}

}  // namespace
}  // namespace zentova::app::agent_execution
