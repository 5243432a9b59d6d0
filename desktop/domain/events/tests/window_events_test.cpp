#include "desktop/domain/events/window_events.hpp"

#include <gtest/gtest.h>

namespace zentova::domain::events {
namespace {

// The compact text of every record: key order, null for an absent value, and the one key that is
// left out instead ("tool_call_id" of a bash line that belongs to no tool call).
TEST(WindowEventPayloads, CompactGoldenText) {
  const std::vector<std::pair<OrderedJson, std::string>> cases = {
      {to_json(StreamChunkEvent{"c", "Hi", std::nullopt}),
       R"({"session_id":"c","text":"Hi","images":null})"},
      {to_json(StreamChunkEvent{std::nullopt, "",
                                std::vector<EventImagePayload>{{"QQ==", "image/png"}}}),
       R"({"session_id":null,"text":"","images":[{"data":"QQ==","mediaType":"image/png"}]})"},
      {to_json(ThinkingChunkEvent{"c", "hm"}), R"({"session_id":"c","text":"hm"})"},
      {to_json(ToolStartEvent{"c", "t1", "echo", {{"a", 1}}, std::nullopt}),
       R"({"session_id":"c","tool_call_id":"t1","name":"echo","input":{"a":1},"purpose":null})"},
      {to_json(ToolCompleteEvent{"c", "t1", "echo", "out", std::nullopt, 12}),
       R"({"session_id":"c","tool_call_id":"t1","name":"echo","output":"out","images":null,"elapsedMs":12})"},
      {to_json(ToolErrorEvent{"c", "t1", "echo", "bad", std::nullopt}),
       R"({"session_id":"c","tool_call_id":"t1","name":"echo","error":"bad","elapsedMs":null})"},
      {to_json(ToolDeniedEvent{"c", "t1", "echo", "no"}),
       R"({"session_id":"c","tool_call_id":"t1","name":"echo","reason":"no"})"},
      {to_json(BashOutputEvent{"c", std::nullopt, "ls", false}),
       R"({"session_id":"c","line":"ls","isStderr":false})"},
      {to_json(BashOutputEvent{"c", "t1", "err", true}),
       R"({"session_id":"c","tool_call_id":"t1","line":"err","isStderr":true})"},
      {to_json(TokenUsageEvent{"c", 1, 2, 3, std::nullopt, 100u, 97u, std::nullopt, std::nullopt,
                               "estimated"}),
       R"({"session_id":"c","inputTokens":1,"outputTokens":2,"totalTokens":3,"cachedTokens":null,)"
       R"("modelContextWindow":100,"percentRemaining":97,"costAmount":null,"costCurrency":null,)"
       R"("source":"estimated"})"},
      {to_json(ResponsePerformanceEvent{"c", 10, 1, 10000.0, "estimated", std::nullopt, 0, 0,
                                        std::nullopt, std::nullopt, std::nullopt}),
       R"({"session_id":"c","outputTokens":10,"elapsedMs":1,"tokensPerSecond":10000.0,)"
       R"("tokenSource":"estimated","firstTokenLatencyMs":null,"streamChunksReceived":0,)"
       R"("streamChunksEmitted":0,"inputTokens":null,"cachedTokens":null,"totalOutputTokens":null})"},
      {to_json(ContextCompactedEvent{"c", 900, 300}),
       R"({"session_id":"c","beforeTokens":900,"afterTokens":300})"},
      {to_json(SubAgentStartEvent{"c", "p", "helper", "task"}),
       R"({"session_id":"c","parent_tool_call_id":"p","agent_name":"helper","task":"task"})"},
      {to_json(SubAgentStreamEvent{"c", "p", "helper", SubAgentStreamKind::Thinking, "x"}),
       R"({"session_id":"c","parent_tool_call_id":"p","agent_name":"helper","kind":"thinking","text":"x"})"},
      {to_json(SubAgentSessionEvent{"c", "p", "helper", "child", "openai", "gpt"}),
       R"({"session_id":"c","parent_tool_call_id":"p","agent_name":"helper","child_session_id":"child",)"
       R"("provider_id":"openai","model_id":"gpt"})"},
      {to_json(SubAgentCompleteEvent{"c", "p", "helper", "out"}),
       R"({"session_id":"c","parent_tool_call_id":"p","agent_name":"helper","output":"out"})"},
      {to_json(SubAgentErrorEvent{std::nullopt, "p", "helper", "bad"}),
       R"({"session_id":null,"parent_tool_call_id":"p","agent_name":"helper","error":"bad"})"},
      {to_json(ChatTurnEndedEvent{"c"}), R"({"session_id":"c","reason":"abnormal"})"},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(payload.dump(), expected);
}

}  // namespace
}  // namespace zentova::domain::events
