#include "desktop/application/tool_approval/escalation.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/application/tool_approval/approval_coordinator.hpp"

namespace zentova::app::tool_approval {
namespace {

using namespace std::chrono_literals;

// Keeps what it was asked to send; its recipient is "+15550100".
class RecordingChannel final : public EscalationChannel {
 public:
  std::string id() const override { return "test"; }
  std::string display_name() const override { return "Test channel"; }
  bool is_available() const override { return available; }
  Result<void, std::string> send_escalation(const PendingEscalation& escalation) override {
    std::lock_guard lock(mutex);
    sent.push_back(escalation_message_text(escalation));
    return {};
  }
  bool is_recipient(std::string_view sender) const override { return sender == "+15550100"; }

  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex);
    return sent;
  }

  bool available = true;
  mutable std::mutex mutex;
  std::vector<std::string> sent;
};

ToolApprovalRequestEvent request_for(std::string tool_call, nlohmann::json input = {}) {
  ToolApprovalRequestEvent request;
  request.session_id = "s";
  request.request_id = approval_request_id("s", tool_call);
  request.tool_call_id = tool_call;
  request.tool = "run_command";
  request.input = input.is_null() ? nlohmann::json{{"command", "ls"}} : std::move(input);
  request.is_mutating = true;
  return request;
}

struct EscalationFixture : ::testing::Test {
  ApprovalBrokerService broker;
  std::shared_ptr<EscalationManager> manager =
      std::make_shared<EscalationManager>(broker, [](std::function<void()> job) { job(); });
  std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();

  void SetUp() override { manager->register_channel_sync(channel); }

  // Registers the request as the broker would and dispatches it.
  ApprovalReplyReceiver dispatch(const ToolApprovalRequestEvent& request) {
    auto receiver = broker.register_pending_request(request.request_id);
    EXPECT_TRUE(manager->dispatch_tool_approval_request(request));
    return std::move(*receiver);
  }

  static std::optional<ApprovalDecision> answer_of(ApprovalReplyReceiver& receiver) {
    ApprovalDecision out = ApprovalDecision::Abort;
    if (receiver.wait(std::chrono::steady_clock::now(), {}, out) != ReplyWait::Answered) {
      return std::nullopt;
    }
    return out;
  }
};

TEST(EscalationTextTest, ShortIdsSummariesAndMessage) {
  EXPECT_EQ(escalation_short_id(0), "aaaaaa");
  EXPECT_EQ(escalation_short_id(1), "baaaaa");
  EXPECT_EQ(escalation_short_id(36), "abaaaa");
  EXPECT_EQ(escalation_short_id(2176782336ull), "aaaaaa");  // 36^6 wraps

  EXPECT_EQ(escalation_summary({{"command", "  ls -la "}}), "command: ls -la");
  EXPECT_EQ(escalation_summary({{"path", ""}, {"url", "https://example.invalid"}}),
            "url: https://example.invalid");
  EXPECT_EQ(escalation_summary({{"other", 1}}), R"({"other":1})");
  EXPECT_EQ(escalation_summary({{"other", std::string(300, 'x')}}).size(), 180u);

  PendingEscalation escalation{"r", "baaaaa", "write_file", std::string(250, 's'), false, {}};
  const std::string text = escalation_message_text(escalation);
  EXPECT_EQ(text, "\xF0\x9F\x94\x94 Zentova needs approval\n\nTool: write_file\nAction: " +
                      std::string(200, 's') +
                      "\nRisk: read-only\n\nReply YES to approve or NO to deny [ID:baaaaa]");
}

TEST_F(EscalationFixture, RepliesFromTheRecipientDecideByTagOrMostRecent) {
  auto first = dispatch(request_for("a"));
  auto second = dispatch(request_for("b"));
  const auto sent = channel->messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("[ID:aaaaaa]"), std::string::npos);
  EXPECT_NE(sent[1].find("[ID:baaaaa]"), std::string::npos);

  // Another sender decides nothing, tag or not.
  EXPECT_FALSE(manager->route_reply("test", "+15550199", "YES [ID:aaaaaa]"));
  EXPECT_FALSE(manager->route_reply("test", "+15550199", "yes"));
  EXPECT_FALSE(answer_of(first));

  // Not replies: the message goes on as an ordinary one.
  for (const char* text : {"ok", "YES!", "YES [ID:ab]", "maybe [ID:aaaaaa]"}) {
    EXPECT_FALSE(manager->route_reply("test", "+15550100", text)) << text;
  }

  // A tag in any letter case names its escalation.
  EXPECT_TRUE(manager->route_reply("test", "+15550100", " yes [id:AAAAAA] "));
  EXPECT_EQ(answer_of(first), ApprovalDecision::Approved);
  // Without a tag the most recent one is decided.
  EXPECT_TRUE(manager->route_reply("test", "+15550100", "No"));
  EXPECT_EQ(answer_of(second), ApprovalDecision::Denied);
  EXPECT_EQ(manager->pending_count(), 0u);
  // Nothing pending: an untagged reply is an ordinary message, a tagged one is consumed.
  EXPECT_FALSE(manager->route_reply("test", "+15550100", "YES"));
  EXPECT_TRUE(manager->route_reply("test", "+15550100", "YES [ID:aaaaaa]"));
}

TEST_F(EscalationFixture, HeadlessCallThroughTheBrokerEndsByReplyOrTimeOut) {
  std::optional<Result<ApprovalDecision, std::string>> result;
  std::thread waiter(
      [&] { result = broker.request_tool_approval(*manager, request_for("c"), 60s); });
  while (channel->messages().empty()) std::this_thread::sleep_for(1ms);
  EXPECT_FALSE(manager->route_reply("test", "+15550199", "YES [ID:aaaaaa]"));
  EXPECT_TRUE(manager->route_reply("test", "+15550100", "YES [ID:aaaaaa]"));
  waiter.join();
  EXPECT_EQ(*result, ApprovalDecision::Approved);

  // A late reply after the time-out finds nothing.
  EXPECT_EQ(broker.request_tool_approval(*manager, request_for("d"), 0s), ApprovalDecision::Denied);
  EXPECT_EQ(manager->pending_count(), 0u);
  EXPECT_TRUE(manager->route_reply("test", "+15550100", "YES [ID:baaaaa]"));
  EXPECT_TRUE(broker.pending_request_ids().empty());
}

TEST(EscalationOnLinuxTest, OnlyTheIMessageChannelFailsClosedAtOnce) {
  ApprovalBrokerService broker;
  auto manager = std::make_shared<EscalationManager>(broker);
  manager->register_channel_sync(std::make_shared<IMessageEscalationChannel>());
  EXPECT_FALSE(manager->has_available_channel());
  ApprovalContext context;
  context.session_id = "s";
  context.tool_call_id = "t";
  context.tool_name = "write_file";
  const auto outcome =
      coordinate_tool_approval(nullptr, *manager, no_evaluator_ask, context, {}, broker);
  EXPECT_EQ(outcome.decision, ApprovalDecision::Denied);
  EXPECT_EQ(outcome.reason,
            "No escalation channels available (configure iMessage or another channel)");
  EXPECT_TRUE(broker.pending_request_ids().empty());
  EXPECT_EQ(IMessageEscalationChannel().send_escalation({}).error(),
            "iMessage is not available on this platform");
}

}  // namespace
}  // namespace zentova::app::tool_approval
