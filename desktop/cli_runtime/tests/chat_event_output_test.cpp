#include "desktop/cli_runtime/chat_event_output.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "testsupport/temp_home.hpp"

namespace zentova::cli_runtime {
namespace {

using nlohmann::json;
namespace ce = app::chat_event;

TEST(NdjsonEventTest, LinesForEveryShape) {
  app::ChatResponse bare;
  app::ChatResponse full;
  full.content = "done";
  full.stop_reason = app::StopReason::EndTurn;
  full.usage = app::ChatTokenUsage{3, 4, 7, std::nullopt, std::nullopt};
  const std::pair<app::ChatEvent, std::string> cases[] = {
      {ce::TextDelta{"Hi"}, R"({"text":"Hi","type":"text_delta"})"},
      {ce::ToolStart{"c1", "run_command", {{"command", "ls"}}, std::nullopt},
       R"({"input":{"command":"ls"},"name":"run_command","purpose":null,"toolCallId":"c1","type":"tool_start"})"},
      {ce::ToolStart{"c1", "t", json::object(), std::string("  ")},
       R"({"input":{},"name":"t","purpose":"  ","toolCallId":"c1","type":"tool_start"})"},
      {ce::ToolComplete{"c1", "t", "ok", std::vector<app::ImageData>{}},
       R"({"imageCount":0,"name":"t","result":"ok","toolCallId":"c1","type":"tool_complete"})"},
      {ce::BashOutput{"line", std::nullopt, true},
       R"({"isStderr":true,"line":"line","tool_call_id":null,"type":"bash_output"})"},
      {ce::Complete{bare},
       R"({"needsToolResults":false,"stopReason":null,"text":null,"type":"complete","usage":null})"},
      {ce::Complete{full},
       R"({"needsToolResults":false,"stopReason":"end_turn","text":"done","type":"complete","usage":{"cachedTokens":null,"inputTokens":3,"outputTokens":4,"source":null,"totalTokens":7}})"},
      {ce::IterationStart{2, std::nullopt},
       R"({"iteration":2,"maxIterations":null,"type":"iteration_start"})"},
      {ce::SubagentStream{"p", "a", "x", true},
       R"({"agentName":"a","kind":"thinking","parentToolCallId":"p","text":"x","type":"subagent_stream"})"},
      {ce::Error{"boom"}, R"({"error":"boom","type":"error"})"},
  };
  for (const auto& [event, line] : cases) EXPECT_EQ(cli_event_ndjson_line(event), line);
}

TEST(NdjsonEventTest, AnyBytesGiveOneValidJsonLine) {
  const std::string texts[] = {std::string("\xff\xfe bad"), std::string("a\nb\r\0c", 6), "\xe2\x82",
                               "\"quoted\" \\ and \t tab"};
  for (const auto& text : texts) {
    const std::string line = cli_event_ndjson_line(ce::TextDelta{text});
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(json::accept(line)) << line;
  }
}

TEST(HumanEventTest, PrintsPeopleLinesAndNoMachineEvents) {
  std::ostringstream out;
  std::ostringstream err;
  CliEventHandler handler(false, TerminalStreams{&out, &err});
  handler.on_event(ce::TextDelta{"Hel"});
  handler.on_event(ce::TextDelta{"lo"});
  handler.on_event(ce::ToolStart{"c", "read_file", {{"path", "a"}}, std::string(" why ")});
  handler.on_event(ce::ToolComplete{"c", "read_file", std::string(300, 'r'), std::nullopt});
  handler.on_event(ce::ToolError{"c", "read_file", std::string(300, 'e')});
  handler.on_event(ce::ToolStart{"d", "glob", json::object(), std::string("   ")});
  handler.on_event(ce::Error{"hidden"});
  handler.on_event(ce::Complete{});
  handler.on_event(ce::TokenUsage{1, 2, 3, std::nullopt, "provider"});
  EXPECT_EQ(out.str(), "Hello\n🔧 read_file (why)\n   input: {\"path\":\"a\"}\n✓ read_file -> " +
                           std::string(180, 'r') + "...\n✗ read_file -> " + std::string(220, 'e') +
                           "...\n\n🔧 glob\n   input: {}\n");
  EXPECT_EQ(err.str(), "[usage] total=3 (provider)\n");
}

TEST(SessionRecordingTest, RecordsBeforePrintingAndKeepsAttributionsOffTheTerminal) {
  testsupport::TempDir dir;
  app::headless_chat::HeadlessChatSessionService ledger(dir.path(), std::chrono::milliseconds(0));
  ASSERT_TRUE(ledger.mark_running("s1", "p", "m", std::nullopt));
  std::ostringstream out;
  std::ostringstream err;
  auto handler = chat_event_handler_for_args(std::string("s1"), true, true,
                                             TerminalStreams{&out, &err}, ledger);
  handler->on_event(ce::TextDelta{"Hi"});
  app::ToolApprovalAttributionEvent attribution;
  attribution.tool_call_id = "c1";
  attribution.approver = "user";
  attribution.decision = "approved";
  handler->on_tool_approval_attribution(attribution);
  EXPECT_EQ(out.str(), "{\"text\":\"Hi\",\"type\":\"text_delta\"}\n");
  auto record = ledger.read("s1").value();
  ASSERT_EQ(record.events.size(), 3u);
  EXPECT_EQ(record.events[1].type, "chat_text_delta");
  EXPECT_EQ(record.events[1].payload, json::parse(out.str()));
  EXPECT_EQ(record.events[2].type, "tool_approval_attribution");
  EXPECT_TRUE(record.events[2].payload["mode"].is_null());
  EXPECT_TRUE(record.events[2].payload["approverKind"].is_null());
  EXPECT_TRUE(record.events[2].payload["sessionId"].is_null());

  // A session the ledger does not know leaves the output alone.
  std::ostringstream other;
  auto unknown = chat_event_handler_for_args(std::string("ghost"), true, true,
                                             TerminalStreams{&other, &err}, ledger);
  unknown->on_event(ce::TextDelta{"x"});
  EXPECT_EQ(other.str(), "{\"text\":\"x\",\"type\":\"text_delta\"}\n");
  EXPECT_FALSE(ledger.read("ghost"));

  EXPECT_EQ(
      chat_event_handler_for_args(std::nullopt, true, false, TerminalStreams{&out, &err}, ledger),
      nullptr);
}

}  // namespace
}  // namespace zentova::cli_runtime
