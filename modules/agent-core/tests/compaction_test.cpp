#include "modules/agent-core/src/agent/compaction.hpp"

#include <gtest/gtest.h>

#include "core/text/text.hpp"
#include "modules/agent-core/src/agent_tokens.hpp"

namespace zentova::agent {
namespace {

AgentMessage msg(AgentRole role, std::string content) {
  return AgentMessage::text(role, std::move(content));
}

AgentMessage with_calls(std::string content, std::vector<std::string> names) {
  std::vector<AgentToolCall> calls;
  for (auto& name : names)
    calls.push_back({"id-" + name, std::move(name), nlohmann::json::object()});
  return msg(AgentRole::Assistant, std::move(content)).with_tool_calls(std::move(calls));
}

// A list of `count` user/assistant messages far above any window of the tests.
std::vector<AgentMessage> long_history(std::size_t count) {
  std::vector<AgentMessage> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back(msg(i % 2 ? AgentRole::Assistant : AgentRole::User, "m" + std::to_string(i)));
  }
  return list;
}

AgentConfig tight(std::uint32_t window = 1) {
  AgentConfig config;
  config.context_window_tokens = window;
  return config;
}

const std::string kHead =
    "[Context Summary]\nOlder messages were compacted to keep this thread responsive.\n";
const std::string kTail = "\n[/Context Summary]";

TEST(Compaction, WorkedExample) {
  std::vector<AgentMessage> list = {msg(AgentRole::User, "Find   the logs"),
                                    with_calls("", {"read_file", "grep"}),
                                    msg(AgentRole::Tool, "line1\nline2")};
  auto rest = long_history(24);
  list.insert(list.end(), rest.begin(), rest.end());
  const auto before = estimate_total_tokens(list);

  auto result = compact_messages_with_preserved_edges(tight(), list, 0, 0);

  ASSERT_TRUE(result);
  ASSERT_EQ(list.size(), 25u);
  EXPECT_EQ(list[0].role, AgentRole::Assistant);
  EXPECT_EQ(list[0].content, kHead +
                                 "user: Find the logs\n"
                                 "assistant: called tools [read_file, grep]\n"
                                 "tool: line1 line2" +
                                 kTail);
  EXPECT_FALSE(list[0].tool_calls);
  EXPECT_EQ(list[1].content, "m0");
  EXPECT_EQ(*result, (CompactionResult{before, estimate_total_tokens(list)}));
}

TEST(Compaction, GuardsLeaveTheListAlone) {
  struct Case {
    const char* label;
    AgentConfig config;
    std::size_t messages;
  };
  AgentConfig disabled = tight();
  disabled.compaction_enabled = false;
  AgentConfig zero_window = tight(0);
  const std::vector<Case> cases = {
      {"disabled", disabled, 200},
      {"no window", AgentConfig(), 200},
      {"window of 0", zero_window, 200},
      {"26 messages keep 24 plus 2", tight(), 26},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto list = long_history(c.messages);
    const auto copy = list;
    EXPECT_FALSE(compact_messages_with_preserved_edges(c.config, list, 0, 0));
    EXPECT_EQ(list, copy);
  }
  auto list = long_history(27);
  ASSERT_TRUE(compact_messages_with_preserved_edges(tight(), list, 0, 0));
  EXPECT_EQ(list.size(), 25u);  // three summarised
  EXPECT_EQ(list[0].content, kHead + "user: m0\nassistant: m1\nuser: m2" + kTail);
}

TEST(Compaction, ThresholdAndKeepAreClamped) {
  // 30 messages of "mN" estimate to 8 tokens each (240 total).
  struct Case {
    std::uint8_t percent;
    std::uint32_t window;
    bool compacts;
  };
  const std::vector<Case> cases = {
      {85, 283, false},                   // 84 percent
      {85, 282, true},                    // 85 percent
      {0, 4800, true},                    // 0 acts as 5: exactly 5 percent
      {0, 4801, false}, {99, 244, true},  // 99 acts as 98: 98 percent
      {99, 245, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.percent) + "% of " + std::to_string(c.window));
    AgentConfig config = tight(c.window);
    config.compaction_threshold_percent = c.percent;
    auto list = long_history(30);
    ASSERT_EQ(estimate_total_tokens(list), 240u);
    EXPECT_EQ(compact_messages_with_preserved_edges(config, list, 0, 0).has_value(), c.compacts);
  }

  AgentConfig small_keep = tight();
  small_keep.compaction_keep_recent = 3;  // acts as 8
  auto list = long_history(30);
  ASSERT_TRUE(compact_messages_with_preserved_edges(small_keep, list, 0, 0));
  EXPECT_EQ(list.size(), 9u);
  EXPECT_EQ(list[1].content, "m22");
}

TEST(Compaction, CutMovesBackOverToolResults) {
  auto list = long_history(30);  // cut at 6
  list[5] = with_calls("", {"a"});
  list[6] = msg(AgentRole::Tool, "r1");
  list[7] = msg(AgentRole::Tool, "r2");
  list[6].tool_call_id = "id-a";
  list[7].tool_call_id = "id-a";
  auto copy = list;
  ASSERT_TRUE(compact_messages_with_preserved_edges(tight(), list, 0, 0));
  EXPECT_EQ(list.size(), 1u + 25u);  // starts at the assistant message that called the tool
  EXPECT_EQ(list[1], copy[5]);
  EXPECT_EQ(list[0].content,
            kHead + "user: m0\nassistant: m1\nuser: m2\nassistant: m3\nuser: m4" + kTail);

  // When everything after the head up to the cut is tool results, nothing can be summarised.
  std::vector<AgentMessage> tools(30, msg(AgentRole::Tool, "out"));
  tools[0] = msg(AgentRole::User, "start");
  EXPECT_FALSE(compact_messages_with_preserved_edges(tight(), tools, 0, 0));
}

TEST(Compaction, ExcerptsAreCut) {
  const std::string long_text = std::string(219, 'a') + "\xC3\xA9\xC3\xA9";  // 221 scalars
  const std::string exact = std::string(219, 'b') + "\xC3\xA9";              // 220 scalars
  auto list = long_history(24);
  list.insert(list.begin(), {msg(AgentRole::User, long_text), msg(AgentRole::Assistant, exact),
                             msg(AgentRole::User, " \n\t "), with_calls("", {})});
  ASSERT_TRUE(compact_messages_with_preserved_edges(tight(), list, 0, 0));
  EXPECT_EQ(list[0].content, kHead + "user: " + core::truncate_scalars(long_text, 220) +
                                 "...\nassistant: " + exact + kTail);
}

TEST(Compaction, SummaryIsBoundedInLinesAndBytes) {
  // 60 summarised messages of 200 characters: 24 lines, then cut to 3200 bytes.
  const std::vector<AgentMessage> list_template(84, msg(AgentRole::User, std::string(200, 'x')));
  std::vector<AgentMessage> list = list_template;
  ASSERT_TRUE(compact_messages_with_preserved_edges(tight(), list, 0, 0));
  const std::string& content = list[0].content;
  const std::string body =
      content.substr(kHead.size(), content.size() - kHead.size() - kTail.size());
  EXPECT_EQ(body.size(), 3200u + 3u);
  EXPECT_TRUE(body.ends_with("..."));

  // Tool-call lines alone do not end the excerpt; the byte cap still bounds it.
  std::vector<AgentMessage> calls;
  for (int i = 0; i < 400; ++i) calls.push_back(with_calls("", {"tool_" + std::to_string(i)}));
  auto tail = long_history(24);
  calls.insert(calls.end(), tail.begin(), tail.end());
  ASSERT_TRUE(compact_messages_with_preserved_edges(tight(), calls, 0, 0));
  EXPECT_TRUE(calls[0].content.ends_with("..." + kTail));
}

TEST(Compaction, PreservedEdgesStayByteForByte) {
  auto list = long_history(40);
  list[0].images = std::vector<AgentImage>{{"AAAA", "image/png"}};
  list[39].tool_call_id = "keep-me";
  const auto copy = list;
  ASSERT_TRUE(compact_messages_with_preserved_edges(tight(), list, 2, 3));
  // head 2, summary, kept (24 before the tail), tail 3
  ASSERT_EQ(list.size(), 2u + 1u + 24u + 3u);
  EXPECT_EQ(list[0], copy[0]);
  EXPECT_EQ(list[1], copy[1]);
  EXPECT_EQ(list[2].content,
            kHead +
                "user: m2\nassistant: m3\nuser: m4\nassistant: m5\nuser: m6\n"
                "assistant: m7\nuser: m8\nassistant: m9\nuser: m10\nassistant: m11\n"
                "user: m12" +
                kTail);
  EXPECT_EQ(list.back(), copy.back());
  EXPECT_FALSE(compact_messages_with_preserved_edges(tight(), list, 40, 40));
}

std::vector<std::string> contents(const std::vector<AgentMessage>& list) {
  std::vector<std::string> out;
  for (const auto& message : list) out.push_back(message.content);
  return out;
}

TEST(SubAgentContext, Policies) {
  const std::vector<AgentMessage> parent = {
      msg(AgentRole::System, "sys"),   msg(AgentRole::User, "u1"),
      with_calls("a1", {"t"}),         msg(AgentRole::Tool, "tool out"),
      msg(AgentRole::Assistant, "a2"), msg(AgentRole::User, "u2")};
  using V = std::vector<std::string>;
  EXPECT_TRUE(build_subagent_context(parent, SubAgentContextNone{}).empty());
  EXPECT_TRUE(build_subagent_context(parent, SubAgentContextLastN{0, true}).empty());
  EXPECT_EQ(contents(build_subagent_context(parent, SubAgentContextLastN{3, false})),
            (V{"sys", "a1", "a2", "u2"}));
  EXPECT_EQ(contents(build_subagent_context(parent, SubAgentContextLastN{3, true})),
            (V{"sys", "tool out", "a2", "u2"}));
  EXPECT_EQ(contents(build_subagent_context(parent, SubAgentContextLastN{50, false})),
            (V{"sys", "u1", "a1", "a2", "u2"}));
  std::vector<AgentMessage> no_system(parent.begin() + 1, parent.end());
  EXPECT_EQ(contents(build_subagent_context(no_system, SubAgentContextLastN{2, false})),
            (V{"a2", "u2"}));

  auto summary = build_subagent_context(parent, SubAgentContextSummary{10});
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].role, AgentRole::Assistant);
  EXPECT_EQ(summary[0].content,
            "[Parent Context Summary]\nsystem: sys\nuser: u1\nassistant: a1\ntool: tool out\n"
            "assistant: a2\nuser: u2\n[/Parent Context Summary]");

  for (const SubAgentContextPolicy& policy : {SubAgentContextPolicy(SubAgentContextNone{}),
                                              SubAgentContextPolicy(SubAgentContextLastN{5, true}),
                                              SubAgentContextPolicy(SubAgentContextSummary{100})}) {
    EXPECT_TRUE(build_subagent_context({}, policy).empty());
  }
}

TEST(SubAgentContext, SummaryLimits) {
  std::vector<AgentMessage> parent;
  for (int i = 0; i < 41; ++i) parent.push_back(msg(AgentRole::User, std::to_string(i)));
  auto lines = build_subagent_context(parent, SubAgentContextSummary{100000}).at(0).content;
  EXPECT_NE(lines.find("user: 39\n[/Parent"), std::string::npos);
  EXPECT_EQ(lines.find("user: 40"), std::string::npos);

  std::vector<AgentMessage> wide = {msg(AgentRole::User, std::string(300, 'z'))};
  auto cut = build_subagent_context(wide, SubAgentContextSummary{10}).at(0).content;
  EXPECT_EQ(cut, "[Parent Context Summary]\nuser: " + std::string(250, 'z') +
                     "...\n[/Parent Context Summary]");
}

}  // namespace
}  // namespace zentova::agent
