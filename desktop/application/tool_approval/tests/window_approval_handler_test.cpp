#include "desktop/application/tool_approval/window_approval_handler.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "desktop/platform/headless_shell.hpp"

namespace zentova::app::tool_approval {
namespace {

using namespace std::chrono_literals;
using agent::ApprovalRequest;
using agent::PreflightOutcome;

ApprovalRequest request_for(std::string tool, nlohmann::json input = nlohmann::json::object(),
                            std::string call = "call-1") {
  return ApprovalRequest{std::move(call), std::move(tool), std::nullopt, std::move(input), true};
}

agent::ToolApprovalPipeline deny_rm_pipeline() {
  agent::CommandApprovalConfig rules;
  rules.rules.push_back({std::string("no-rm"), "rm *", agent::CommandRuleAction::Deny, {}, false});
  return build_tool_approval_pipeline({"read_file"}, rules, ToolApprovalRunMode::Prompt);
}

struct HandlerFixture : ::testing::Test {
  ApprovalBrokerService broker;
  std::shared_ptr<RecordingChatEventHandler> events = std::make_shared<RecordingChatEventHandler>();

  WindowApprovalHandler handler(std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher,
                                bool source_scoped = false, std::string conversation = "conv") {
    WindowApprovalHandlerOptions options;
    options.pipeline = deny_rm_pipeline();
    options.conversation_id = std::move(conversation);
    options.event_handler = events;
    options.dispatcher = std::move(dispatcher);
    options.source_scoped = source_scoped;
    options.prompt_timeout = 30s;
    return WindowApprovalHandler(std::move(options), broker);
  }
};

TEST_F(HandlerFixture, PreflightDecisionsAndTheirAttributions) {
  auto h = handler(nullptr);
  struct Case {
    ApprovalRequest request;
    PreflightOutcome outcome;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {request_for("memory_recall"), PreflightOutcome::Approved,
       "Approved by built-in auto-allowlist."},
      {request_for("read_file"), PreflightOutcome::Approved,
       "Approved by configured tool approval policy."},
      {request_for("bash", {{"command", "rm x"}}), PreflightOutcome::Denied,
       "Denied by configured tool approval policy."},
      {request_for("write_file"), PreflightOutcome::NoOpinion, std::nullopt}};
  for (const auto& c : cases) {
    const auto before = events->attributions().size();
    EXPECT_EQ(h.preflight_decision(c.request), c.outcome) << c.request.tool_name;
    const auto after = events->attributions();
    if (!c.reason) {
      EXPECT_EQ(after.size(), before) << c.request.tool_name;
      continue;
    }
    ASSERT_EQ(after.size(), before + 1) << c.request.tool_name;
    EXPECT_EQ(after.back().reason, *c.reason);
    EXPECT_EQ(after.back().request_id, "next-gen:conv:call-1");
    EXPECT_EQ(after.back().latency_ms, 0u);
  }
}

TEST_F(HandlerFixture, AutoApprovalReasonsAreReportedByTheirTable) {
  auto h = handler(nullptr);
  h.on_auto_approval(request_for("x"), agent::AutoApprovalReason::SessionCache);
  h.on_auto_approval(request_for("x"), agent::AutoApprovalReason::Allowlist);
  const auto seen = events->attributions();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].mode, ToolApprovalMode::BypassedSession);
  EXPECT_EQ(seen[0].decision, "allow_for_session");
  EXPECT_EQ(seen[1].approver_kind, ToolApprovalApproverKind::Allowlist);
  EXPECT_EQ(seen[1].reason, "Approved by configured trusted-tools allowlist.");
  const auto json = tool_approval_attribution_json(seen[1]);
  EXPECT_EQ(
      json.dump(),
      R"({"session_id":"conv","request_id":"next-gen:conv:call-1","tool_call_id":"call-1","mode":"bypassed_policy_allow","approverKind":"allowlist","approver":"allowlist","decision":"allow","reason":"Approved by configured trusted-tools allowlist.","latencyMs":0,"effectiveRuntimeConfig":null})");
}

TEST_F(HandlerFixture, UndeliverablePromptsAreDeniedWithTheirReason) {
  auto shell = platform::HeadlessShell::build({}, {false});
  ASSERT_TRUE(shell);
  (*shell)->refuse_event("tool-approval-request", "webview is gone");
  std::shared_ptr<platform::EventSink> sink(&(*shell)->app(), [](platform::EventSink*) {});
  auto window = std::make_shared<WindowToolApprovalDispatcher>(sink);

  struct Case {
    std::shared_ptr<ToolApprovalPromptDispatcher> dispatcher;
    bool scoped;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {nullptr, false, "Denied: approval prompt could not be delivered (no approval dispatcher)."},
      {window, false, "Denied: approval prompt could not be delivered."},
      {nullptr, true, "Denied because no source-scoped approval dispatcher is available."},
      {window, true, "Denied because the source-scoped approval prompt could not be delivered."}};
  for (const auto& c : cases) {
    auto h = handler(c.dispatcher, c.scoped);
    EXPECT_EQ(h.request_approval(request_for("write_file"), {}), ApprovalDecision::Denied);
    ASSERT_FALSE(events->attributions().empty());
    const auto last = events->attributions().back();
    EXPECT_EQ(last.reason, c.reason);
    EXPECT_EQ(last.approver, "system");
    EXPECT_EQ(last.mode, ToolApprovalMode::InferredDenied);
  }
  EXPECT_TRUE(broker.pending_request_ids().empty());
  EXPECT_TRUE((*shell)->events().payloads_of("tool-approval-request").empty());
}

TEST_F(HandlerFixture, SourceScopedRunsNeverUseTheSessionCache) {
  auto shell = platform::HeadlessShell::build({}, {false});
  ASSERT_TRUE(shell);
  std::shared_ptr<platform::EventSink> sink(&(*shell)->app(), [](platform::EventSink*) {});
  broker.promote_session_approval_if_needed("conv", "write_file",
                                            ApprovalDecision::ApprovedForSession);
  auto h = handler(std::make_shared<WindowToolApprovalDispatcher>(sink), /*source_scoped=*/true);
  std::thread answer([&] {
    while (broker.pending_request_ids().empty()) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(broker.respond("next-gen:conv:call-1", ApprovalDecision::ApprovedForSession));
  });
  EXPECT_EQ(h.request_approval(request_for("write_file"), {}), ApprovalDecision::Approved);
  answer.join();
  const auto shown = (*shell)->events().payloads_of("tool-approval-request");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0]["session_id"].is_null());
  EXPECT_EQ(shown[0]["request_id"], "next-gen:conv:call-1");
  EXPECT_EQ(events->attributions().back().decision, "allow");
  EXPECT_EQ(broker.session_approval_count(), 1u);
}

TEST_F(HandlerFixture, StoppingTheRunAbortsTheWaitAndLeavesNothingPending) {
  auto shell = platform::HeadlessShell::build({}, {false});
  ASSERT_TRUE(shell);
  std::shared_ptr<platform::EventSink> sink(&(*shell)->app(), [](platform::EventSink*) {});
  auto h = handler(std::make_shared<WindowToolApprovalDispatcher>(sink));
  core::CancellationToken run;
  std::thread stopper([&] {
    while (broker.pending_request_ids().empty()) std::this_thread::sleep_for(1ms);
    run.cancel();
  });
  EXPECT_EQ(h.request_approval(request_for("write_file"), run), ApprovalDecision::Abort);
  stopper.join();
  EXPECT_TRUE(broker.pending_request_ids().empty());
}

TEST(WindowApprovalFactoryTest, FactoryHandlerUsesTheBlankIdRules) {
  auto handler = make_window_approval_handler("   ", {}, nullptr, nullptr, std::nullopt,
                                              std::chrono::milliseconds(1999), false);
  auto* window = dynamic_cast<WindowApprovalHandler*>(handler.get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->request_id(""), "next-gen:unknown-session:missing-tool-call-id");
  EXPECT_FALSE(window->requires_explicit_approval(request_for("x")));
}

}  // namespace
}  // namespace zentova::app::tool_approval
