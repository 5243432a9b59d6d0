#include <gtest/gtest.h>

#include <random>
#include <set>

#include "desktop/infrastructure/providers/sse_line_buffer.hpp"
#include "desktop/infrastructure/providers/tool_pairing.hpp"

namespace zentova::infra {
namespace {

using domain::ChatMessage;
using domain::ChatRole;
using domain::ToolCall;

TEST(SseLineBuffer, EdgeCases) {
  SseLineBuffer buffer;
  EXPECT_EQ(buffer.feed("a\n\nb\n"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(buffer.feed("crlf\r\n"), std::vector<std::string>{"crlf"});
  EXPECT_EQ(buffer.feed("two\r\r\n"), std::vector<std::string>{"two\r"});
  EXPECT_EQ(buffer.feed("mid\rline\n"), std::vector<std::string>{"mid\rline"});
  EXPECT_TRUE(buffer.feed("partial").empty());
  EXPECT_EQ(buffer.feed("\nnext"), std::vector<std::string>{"partial"});
  EXPECT_EQ(buffer.flush(), "next");
  EXPECT_EQ(buffer.flush(), std::nullopt);
  EXPECT_TRUE(buffer.feed("\xC3").empty());
  EXPECT_EQ(buffer.feed("\xA9\n"), std::vector<std::string>{"\xC3\xA9"});
  EXPECT_EQ(buffer.feed("bad\xFFz\n"), std::vector<std::string>{"bad\xEF\xBF\xBDz"});
  EXPECT_TRUE(buffer.feed("tail\r").empty());
  EXPECT_EQ(buffer.flush(), "tail");
}

TEST(SseLineBuffer, RandomSplitsGiveTheSameLines) {
  const std::string body =
      "event: x\r\ndata: {\"t\":\"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80\"}\n\n"
      "data: plain\n\n: comment\r\n\r\ndata: \xF0\x9F\x8E\x89 "
      "end\nlast-without-newline\xE2\x82\xAC";
  SseLineBuffer whole;
  std::vector<std::string> expected = whole.feed(body);
  expected.push_back(*whole.flush());
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    SseLineBuffer buffer;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < body.size()) {
      const std::size_t size = 1 + random() % 7;
      for (auto& line : buffer.feed(std::string_view(body).substr(pos, size))) {
        lines.push_back(std::move(line));
      }
      pos += size;
    }
    if (auto last = buffer.flush()) lines.push_back(*last);
    ASSERT_EQ(lines, expected) << "round " << round;
  }
}

ChatMessage message(ChatRole role, std::string content) {
  ChatMessage out;
  out.role = role;
  out.content = std::move(content);
  return out;
}

ChatMessage assistant_calls(std::vector<std::string> ids) {
  ChatMessage out = message(ChatRole::Assistant, "");
  out.tool_calls.emplace();
  for (auto& id : ids) out.tool_calls->push_back(ToolCall{id, "t", nlohmann::json::object()});
  return out;
}

ChatMessage result(std::optional<std::string> id, std::string content = "r") {
  ChatMessage out = message(ChatRole::Tool, std::move(content));
  out.tool_call_id = std::move(id);
  return out;
}

TEST(ToolPairing, Examples) {
  auto out = pair_tool_calls_and_results(
      {assistant_calls({"a", "b"}), result("b", "rb"), result("a", "ra")});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].content, "ra");
  EXPECT_EQ(out[2].content, "rb");

  out = pair_tool_calls_and_results(
      {assistant_calls({"a", "b"}), result("a"), message(ChatRole::User, "u")});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[2].content, "Tool result missing for tool_call_id 'b'");
  EXPECT_EQ(out[2].tool_call_id, "b");
  EXPECT_EQ(out[3].content, "u");

  out = pair_tool_calls_and_results(
      {assistant_calls({"a"}), message(ChatRole::User, "u"), result("a"), result(std::nullopt)});
  EXPECT_EQ(out.size(), 3u);  // the late result and the one without an id are dropped

  out = pair_tool_calls_and_results({assistant_calls({"a"}), result("a", "1"), result("a", "2")});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].content, "1");
  EXPECT_TRUE(pair_tool_calls_and_results({}).empty());
}

// After repair: every assistant message with calls is followed by exactly one tool message per
// call in call order; no tool message stands anywhere else; non-tool messages keep their order.
void check_shape(const std::vector<ChatMessage>& input, const std::vector<ChatMessage>& output) {
  std::vector<std::string> expected_non_tool, actual_non_tool;
  for (const auto& m : input) {
    if (m.role != ChatRole::Tool) expected_non_tool.push_back(m.content);
  }
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto& m = output[i];
    ASSERT_NE(m.role, ChatRole::Tool) << "stray tool message at " << i;
    actual_non_tool.push_back(m.content);
    if (m.role == ChatRole::Assistant && m.tool_calls) {
      for (const auto& call : *m.tool_calls) {
        ++i;
        ASSERT_LT(i, output.size());
        ASSERT_EQ(output[i].role, ChatRole::Tool);
        ASSERT_EQ(output[i].tool_call_id, call.id);
      }
    }
  }
  EXPECT_EQ(actual_non_tool, expected_non_tool);
}

TEST(ToolPairing, RepairHoldsOverRandomHistories) {
  std::mt19937 random(5);
  for (int round = 0; round < 2000; ++round) {
    std::vector<ChatMessage> history;
    int next_id = 0;
    const int length = static_cast<int>(random() % 14);
    for (int i = 0; i < length; ++i) {
      switch (random() % 5) {
        case 0:
          history.push_back(message(ChatRole::User, "u" + std::to_string(i)));
          break;
        case 1: {
          std::vector<std::string> ids;
          const int calls = static_cast<int>(random() % 4);
          for (int c = 0; c < calls; ++c) ids.push_back("c" + std::to_string(next_id++));
          auto m = assistant_calls(ids);
          m.content = "a" + std::to_string(i);
          if (calls == 0 && random() % 2) m.tool_calls.reset();
          history.push_back(std::move(m));
          break;
        }
        case 2:
        case 3:
          history.push_back(result(next_id == 0 ? std::string("none")
                                                : "c" + std::to_string(random() % next_id)));
          break;
        default:
          history.push_back(random() % 2 ? result(std::nullopt)
                                         : message(ChatRole::System, "s" + std::to_string(i)));
      }
    }
    const auto repaired = pair_tool_calls_and_results(history);
    check_shape(history, repaired);
    // Repairing a repaired history changes nothing.
    EXPECT_EQ(pair_tool_calls_and_results(repaired), repaired);
  }
}

}  // namespace
}  // namespace zentova::infra
