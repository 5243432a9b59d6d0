#include "desktop/application/chat/window_event_handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace zentova::app::chat {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace ce = chat_event;

// A monotonic clock the test moves by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{std::chrono::steady_clock::duration(1'000'000'000)};
  SteadyClock fn() {
    return [this] { return now; };
  }
};

struct HandlerFixture : testing::Test {
  platform::RecordingEventSink window;
  ManualClock clock;
  std::optional<std::uint32_t> context_window;

  std::unique_ptr<WindowEventHandler> make() {
    return std::make_unique<WindowEventHandler>(window, context_window, "conv-7", clock.fn());
  }
  std::vector<std::string> chunks() const {
    std::vector<std::string> out;
    for (const auto& p : window.payloads_of("stream-chunk")) out.push_back(p["text"]);
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : window.events()) out.push_back(e.name);
    return out;
  }
};

ChatEvent text(std::string t) { return ce::TextDelta{std::move(t)}; }

// Each step: advance the clock by `after`, deliver `fragment`; then the chunks sent so far.
struct CoalescingCase {
  const char* name;
  std::vector<std::pair<std::chrono::milliseconds, std::string>> steps;
  std::vector<std::string> expected_chunks;
  std::uint32_t expected_received;
};

TEST_F(HandlerFixture, CoalescingRules) {
  const std::vector<CoalescingCase> cases = {
      {"first fragment goes at once, even one byte", {{0ms, "H"}}, {"H"}, 1},
      {"10 bytes after 5 ms wait; 14 more make 24 bytes and go together",
       {{0ms, "a"}, {5ms, "0123456789"}, {1ms, "abcdefghijklmn"}},
       {"a", "0123456789abcdefghijklmn"},
       3},
      {"23 bytes pending stay; the 24th byte sends",
       {{0ms, "a"}, {1ms, std::string(23, 'x')}, {1ms, "y"}},
       {"a", std::string(23, 'x') + "y"},
       3},
      {"3 bytes 30 ms after the last chunk go at once",
       {{0ms, "a"}, {30ms, "bcd"}},
       {"a", "bcd"},
       2},
      {"exactly 24 ms is enough", {{0ms, "a"}, {24ms, "b"}}, {"a", "b"}, 2},
      {"23 ms is not", {{0ms, "a"}, {23ms, "b"}}, {"a"}, 2},
      {"empty fragments change nothing", {{0ms, ""}, {0ms, "a"}, {0ms, ""}}, {"a"}, 1},
      {"five 4-byte fragments within 10 ms: the first alone, four held",
       {{0ms, "aaaa"}, {2ms, "bbbb"}, {2ms, "cccc"}, {2ms, "dddd"}, {2ms, "eeee"}},
       {"aaaa"},
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.clear();
    auto handler = make();
    for (const auto& [after, fragment] : c.steps) {
      clock.now += after;
      handler->on_event(text(fragment));
    }
    EXPECT_EQ(chunks(), c.expected_chunks);
    const auto telemetry = handler->telemetry();
    EXPECT_EQ(telemetry.chunks_received, c.expected_received);
    EXPECT_EQ(telemetry.chunks_emitted, c.expected_chunks.size());
  }
}

TEST_F(HandlerFixture, FlushingEventsSendPendingTextFirstOthersDoNot) {
  struct Case {
    const char* name;
    ChatEvent event;
    std::vector<std::string> expected;  // event names after the first chunk
  };
  const std::vector<Case> cases = {
      {"thinking", ce::ThinkingDelta{"hm"}, {"stream-chunk", "thinking-chunk"}},
      {"tool start",
       ce::ToolStart{"t1", "echo", json::object(), std::nullopt},
       {"stream-chunk", "tool-start"}},
      {"tool complete",
       ce::ToolComplete{"t1", "echo", "out", std::nullopt},
       {"stream-chunk", "tool-complete"}},
      {"tool error", ce::ToolError{"t1", "echo", "bad"}, {"stream-chunk", "tool-error"}},
      {"tool denied", ce::ToolDenied{"t1", "echo", "no"}, {"stream-chunk", "tool-denied"}},
      {"approval required: flush only",
       ce::ToolApprovalRequired{"t1", "echo", json::object()},
       {"stream-chunk"}},
      {"stream error: flush only", ce::Error{"boom"}, {"stream-chunk"}},
      {"sub-agent stream", ce::SubagentStream{"p", "helper", "x", false}, {"subagent-stream"}},
      {"bash output", ce::BashOutput{"line", std::nullopt, false}, {"bash-output"}},
      {"usage", ce::TokenUsage{1, 0, 1, std::nullopt, "provider"}, {"token-usage"}},
      {"compaction", ce::ContextCompacted{10, 5}, {"context-compacted"}},
      {"iteration start", ce::IterationStart{1, std::nullopt}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.clear();
    auto handler = make();
    handler->on_event(text("first"));
    handler->on_event(text("0123456789"));  // 10 bytes pending
    window.clear();
    handler->on_event(c.event);
    EXPECT_EQ(names(), c.expected);
    if (!c.expected.empty() && c.expected.front() == "stream-chunk") {
      EXPECT_EQ(chunks(), std::vector<std::string>{"0123456789"});
    }
  }
}

TEST_F(HandlerFixture, FlushWithNothingPendingChangesNothing) {
  auto handler = make();
  handler->on_event(text("a"));
  clock.now += 5ms;
  handler->flush_pending_text();
  EXPECT_EQ(chunks(), std::vector<std::string>{"a"});
  EXPECT_EQ(handler->telemetry().last_flush_at, clock.now - 5ms);
  EXPECT_EQ(handler->telemetry().chunks_emitted, 1u);
}

TEST_F(HandlerFixture, ToolTimingPayloadsAndRestarts) {
  auto handler = make();
  handler->on_event(ce::ToolStart{"t1", "echo", json{{"a", 1}}, std::nullopt});
  clock.now += 40ms;
  handler->on_event(ce::ToolStart{"t1", "echo", json{{"a", 1}}, std::string("look")});  // replaces
  clock.now += 7ms;
  handler->on_event(
      ce::ToolComplete{"t1", "echo", "done", std::vector<ImageData>{{"QUJD", "image/png"}}});
  handler->on_event(ce::ToolError{"never-started", "echo", "bad"});
  EXPECT_EQ(handler->take_tool_elapsed_ms("t1"), std::nullopt);

  const auto starts = window.payloads_of("tool-start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0], (json{{"session_id", "conv-7"},
                             {"tool_call_id", "t1"},
                             {"name", "echo"},
                             {"input", {{"a", 1}}},
                             {"purpose", nullptr}}));
  EXPECT_EQ(starts[1]["purpose"], "look");
  EXPECT_EQ(window.payloads_of("tool-complete").at(0),
            (json{{"session_id", "conv-7"},
                  {"tool_call_id", "t1"},
                  {"name", "echo"},
                  {"output", "done"},
                  {"images", {{{"data", "QUJD"}, {"mediaType", "image/png"}}}},
                  {"elapsedMs", 7}}));
  EXPECT_EQ(window.payloads_of("tool-error").at(0)["elapsedMs"], 0);
}

TEST_F(HandlerFixture, TokenUsagePercentRemaining) {
  struct Case {
    std::optional<std::uint32_t> window;
    std::uint32_t total;
    json expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 100, nullptr},
      {0u, 100, nullptr},
      {200000u, 250000, 0},
      {1000u, 250, 75},
      {1000u, 5, 100},  // 99.5 rounds half away from zero
      {1000u, 15, 99},  // 98.5 -> 99
  };
  for (const auto& c : cases) {
    window.clear();
    context_window = c.window;
    auto handler = make();
    handler->on_event(ce::TokenUsage{10, 0, c.total, 3u, "provider"});
    const auto payload = window.payloads_of("token-usage").at(0);
    EXPECT_EQ(payload["percentRemaining"], c.expected) << c.total;
    EXPECT_EQ(payload["modelContextWindow"], c.window ? json(*c.window) : json(nullptr));
    EXPECT_EQ(payload["cachedTokens"], 3);
    EXPECT_TRUE(payload["costAmount"].is_null());
  }
}

ChatEvent complete(std::optional<std::string> content) {
  ChatResponse response;
  response.content = std::move(content);
  return ce::Complete{std::move(response)};
}

TEST_F(HandlerFixture, ResponsePerformanceFromReportedUsage) {
  auto handler = make();
  clock.now += 250ms;
  handler->on_event(text("Hi"));
  handler->on_event(ce::TokenUsage{40, 100, 140, 8u, "provider"});
  handler->on_event(ce::TokenUsage{5, 0, 5, std::nullopt, "estimated"});  // no output: ignored
  clock.now += 1750ms;
  handler->on_event(complete("Hi there"));
  const auto perf = window.payloads_of("response-performance").at(0);
  EXPECT_EQ(perf, (json{{"session_id", "conv-7"},
                        {"outputTokens", 100},
                        {"elapsedMs", 2000},
                        {"tokensPerSecond", 50.0},
                        {"tokenSource", "provider"},
                        {"firstTokenLatencyMs", 250},
                        {"streamChunksReceived", 1},
                        {"streamChunksEmitted", 1},
                        {"inputTokens", 40},
                        {"cachedTokens", 8},
                        {"totalOutputTokens", 100}}));
  EXPECT_EQ(window.payloads_of("token-usage").size(), 2u);
}

TEST_F(HandlerFixture, ResponsePerformanceEstimatedOrAbsent) {
  auto handler = make();
  handler->on_event(complete("hello world"));  // at once: counts as 1 ms, no text streamed
  auto perf = window.payloads_of("response-performance").at(0);
  EXPECT_EQ(perf["tokenSource"], "estimated");
  EXPECT_GT(perf["outputTokens"].get<std::uint32_t>(), 0u);
  EXPECT_EQ(perf["elapsedMs"], 1);
  EXPECT_TRUE(perf["firstTokenLatencyMs"].is_null());
  EXPECT_TRUE(perf["inputTokens"].is_null());
  EXPECT_TRUE(perf["totalOutputTokens"].is_null());

  window.clear();
  auto quiet = make();
  quiet->on_event(complete(std::nullopt));
  quiet->on_event(complete("   "));
  EXPECT_TRUE(window.payloads_of("response-performance").empty());
}

TEST_F(HandlerFixture, SubAgentAndBashPayloads) {
  auto handler = make();
  handler->on_event(ce::SubagentStream{"p1", "helper", "thought", true});
  handler->on_event(ce::BashOutput{"ls", std::nullopt, true});
  handler->on_event(ce::BashOutput{"ls", std::string("t9"), false});
  EXPECT_EQ(window.payloads_of("subagent-stream").at(0), (json{{"session_id", "conv-7"},
                                                               {"parent_tool_call_id", "p1"},
                                                               {"agent_name", "helper"},
                                                               {"kind", "thinking"},
                                                               {"text", "thought"}}));
  const auto bash = window.payloads_of("bash-output");
  EXPECT_EQ(bash.at(0), (json{{"session_id", "conv-7"}, {"line", "ls"}, {"isStderr", true}}));
  EXPECT_EQ(bash.at(1)["tool_call_id"], "t9");
}

TEST_F(HandlerFixture, ApprovalRequestReportsAFailedEmission) {
  auto handler = make();
  tool_approval::ToolApprovalRequestEvent request{"conv-7", "next-gen:conv-7:t1", "t1",
                                                  "write",  json::object(),       true};
  EXPECT_TRUE(handler->dispatch_tool_approval_request(request));
  EXPECT_EQ(window.payloads_of("tool-approval-request").at(0)["request_id"], "next-gen:conv-7:t1");

  struct Refusing final : platform::EventSink {
    void emit(std::string_view, const json&) override {}
    std::optional<std::string> try_emit(std::string_view, const json&) override {
      return std::string("webview gone");
    }
  } refusing;
  WindowEventHandler closed(refusing, std::nullopt, "conv-7", clock.fn());
  auto failed = closed.dispatch_tool_approval_request(request);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "webview gone");
}

// Tools of one batch report from several threads: every fragment reaches the window exactly
// once and every tool completes with its own event.
TEST(WindowEventHandlerThreads, ParallelCallersLoseNothing) {
  platform::RecordingEventSink window;
  WindowEventHandler handler(window, std::nullopt, "conv-8");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        handler.on_event(text(std::string(1, static_cast<char>('a' + t))));
        if (i % 50 == 0) {
          const std::string id = std::to_string(t) + "-" + std::to_string(i);
          handler.on_event(ce::ToolStart{id, "echo", json::object(), std::nullopt});
          handler.on_event(ce::ToolComplete{id, "echo", "", std::nullopt});
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  handler.flush_pending_text();
  std::map<char, int> counts;
  for (const auto& p : window.payloads_of("stream-chunk")) {
    for (char c : p["text"].get<std::string>()) ++counts[c];
  }
  EXPECT_EQ(counts, (std::map<char, int>{{'a', 200}, {'b', 200}, {'c', 200}, {'d', 200}}));
  EXPECT_EQ(window.payloads_of("tool-complete").size(), 16u);
  EXPECT_EQ(handler.telemetry().chunks_received, 800u);
}

}  // namespace
}  // namespace zentova::app::chat
