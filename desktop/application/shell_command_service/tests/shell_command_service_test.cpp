#include "desktop/application/shell_command_service/shell_command_service.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "testsupport/temp_home.hpp"

namespace zentova::app {
namespace {

using namespace std::chrono_literals;
namespace ta = tool_approval;

// Answers each prompt with a fixed word through the broker, fails to deliver, or stays silent.
class ScriptedDispatcher final : public ta::ToolApprovalPromptDispatcher {
 public:
  enum class Mode { Answer, Fail, Silent };
  ScriptedDispatcher(ta::ApprovalBrokerService& broker, Mode mode,
                     ta::ApprovalDecision answer = ta::ApprovalDecision::Approved)
      : broker_(broker), mode_(mode), answer_(answer) {}

  Result<void, std::string> dispatch_tool_approval_request(
      const ta::ToolApprovalRequestEvent& request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (mode_ == Mode::Fail) return fail(std::string("window closed"));
    if (mode_ == Mode::Answer) {
      EXPECT_TRUE(broker_.respond(request.request_id, answer_));
    }
    return {};
  }
  void on_request_terminated(const std::string&) override {}

  std::vector<ta::ToolApprovalRequestEvent> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  ta::ApprovalBrokerService& broker_;
  Mode mode_;
  ta::ApprovalDecision answer_;
  std::mutex mutex_;
  std::vector<ta::ToolApprovalRequestEvent> requests_;
};

struct ShellServiceTest : testing::Test {
  testsupport::TempHome home;
  std::string home_dir = std::filesystem::canonical(home.path()).string();
  infra::ProcessManager manager;
  ta::ApprovalBrokerService broker;
  ShellCommandService service{manager, broker, ShellCommandService::Options{200ms}};

  static ShellCommandApprovalSettings prompt_mode(std::vector<std::string> approved = {}) {
    ShellCommandApprovalSettings settings;
    settings.approved_tools = std::move(approved);
    return settings;
  }
  static ShellCommandApprovalSettings yolo() {
    ShellCommandApprovalSettings settings;
    settings.tool_approval_mode = ta::ToolApprovalRunMode::Yolo;
    return settings;
  }
  static ShellCommandRunRequest request(std::string command,
                                        std::optional<std::string> session = std::nullopt) {
    ShellCommandRunRequest out;
    out.command = std::move(command);
    out.session_id = std::move(session);
    return out;
  }
  std::filesystem::path marker() const { return home.path() / "ran"; }
};

constexpr const char* kBlocked =
    "This command is blocked for safety reasons. Destructive commands like rm -rf, shutdown, etc. "
    "are not allowed.";

TEST_F(ShellServiceTest, PreparationScreensTheCommandAndResolvesTheFolder) {
  EXPECT_EQ(prepare_shell_command(request("   ")).error(), "Shell command cannot be empty.");
  // Destructive commands are refused whatever the approval settings say.
  for (const auto& settings : {yolo(), prompt_mode({"run_command"})}) {
    EXPECT_EQ(service.run_unattended(request("rm -rf /"), settings).error(), kBlocked);
  }
  auto in_home = request("pwd -P");
  in_home.working_dir = "  ~  ";
  in_home.session_id = "   ";
  auto prepared = prepare_shell_command(in_home);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->working_dir, home.path().string());
  EXPECT_EQ(prepared->session_id, std::nullopt);
  in_home.working_dir = "~/missing";
  EXPECT_EQ(prepare_shell_command(in_home).error(),
            "Working directory does not exist: " + (home.path() / "missing").string());
}

TEST_F(ShellServiceTest, UnattendedRunsFollowThePipelineAndNeverAsk) {
  auto allowed = service.run_unattended(request("echo out; echo err >&2; exit 2"),
                                        prompt_mode({"run_command"}));
  ASSERT_TRUE(allowed) << allowed.error();
  EXPECT_EQ(allowed->approval.kind, ShellCommandApprovalKind::PolicyAllow);
  EXPECT_EQ(to_json(*allowed).dump(),
            R"({"approval":{"kind":"policy_allow","tool":"run_command"},"exitCode":2,)"
            R"("stderr":"err","stdout":"out","workingDir":")" +
                home.path().string() + R"("})");
  EXPECT_EQ(allowed->combined_output(), "out\n--- stderr ---\nerr");

  auto by_yolo = service.run_unattended(request("true"), yolo());
  ASSERT_TRUE(by_yolo) << by_yolo.error();
  EXPECT_EQ(by_yolo->approval.kind, ShellCommandApprovalKind::Yolo);

  const std::string touch = "touch " + marker().string();
  EXPECT_EQ(service.run_unattended(request(touch), prompt_mode()).error(),
            "Shell command requires interactive approval and cannot run unattended.");
  auto denying = prompt_mode();
  denying.shell_approval = agent::CommandApprovalConfig{agent::CommandDefaultAction::Deny, {}};
  EXPECT_EQ(service.run_unattended(request(touch), denying).error(),
            "Shell command denied by configured approval policy.");
  EXPECT_FALSE(std::filesystem::exists(marker()));  // nothing was started
}

TEST_F(ShellServiceTest, CombinedOutputTexts) {
  struct Case {
    const char* out;
    const char* err;
    int code;
    const char* combined;
  };
  for (const Case& c :
       {Case{"", "only err", 1, "only err"}, Case{"", "", 2, "Command exited with code 2"},
        Case{"", "", 0, "Command executed successfully (no output)"}, Case{"o", "", 5, "o"}}) {
    ShellCommandRunResult result;
    result.stdout_text = c.out;
    result.stderr_text = c.err;
    result.exit_code = c.code;
    EXPECT_EQ(result.combined_output(), c.combined);
  }
}

TEST_F(ShellServiceTest, InteractiveAnswers) {
  struct Case {
    ScriptedDispatcher::Mode mode;
    ta::ApprovalDecision answer;
    std::optional<ShellCommandApprovalKind> kind;  // absent: the error below
    std::string error;
  };
  const Case cases[] = {
      {ScriptedDispatcher::Mode::Answer, ta::ApprovalDecision::Approved,
       ShellCommandApprovalKind::UserPrompt, ""},
      {ScriptedDispatcher::Mode::Answer, ta::ApprovalDecision::Denied, std::nullopt,
       "Shell command requires approval and was denied or timed out."},
      {ScriptedDispatcher::Mode::Answer, ta::ApprovalDecision::Abort, std::nullopt,
       "Shell command requires approval and was denied or timed out."},
      {ScriptedDispatcher::Mode::Silent, ta::ApprovalDecision::Approved, std::nullopt,
       "Shell command requires approval and was denied or timed out."},
      {ScriptedDispatcher::Mode::Fail, ta::ApprovalDecision::Approved, std::nullopt,
       "Shell command requires approval, but no approval prompt could be delivered: window "
       "closed"},
  };
  for (const Case& c : cases) {
    auto dispatcher = std::make_shared<ScriptedDispatcher>(broker, c.mode, c.answer);
    std::vector<ta::ApprovalAttribution> attributions;
    auto out = service.run_interactive_with_attribution(
        request("echo ran", " s1 "), prompt_mode(), dispatcher,
        [&](const ta::ApprovalAttribution& a) { attributions.push_back(a); });
    if (c.kind) {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(out->approval.kind, *c.kind);
      EXPECT_EQ(out->stdout_text, "ran");
    } else {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), c.error);
    }
    auto requests = dispatcher->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(requests[0].tool_call_id, std::regex("shell_command_[0-9a-f]{32}")));
    EXPECT_EQ(requests[0].request_id, "next-gen:s1:" + requests[0].tool_call_id);
    EXPECT_EQ(requests[0].input, (nlohmann::json{{"command", "echo ran"}}));
    EXPECT_TRUE(requests[0].is_mutating);
    ASSERT_EQ(attributions.size(), 1u);
    EXPECT_EQ(attributions[0].request_id, requests[0].request_id);
    EXPECT_EQ(attributions[0].session_id, "s1");
    EXPECT_TRUE(broker.pending_request_ids().empty());
  }
}

TEST_F(ShellServiceTest, ASessionApprovalCoversLaterRunsOfTheSession) {
  auto dispatcher = std::make_shared<ScriptedDispatcher>(broker, ScriptedDispatcher::Mode::Answer,
                                                         ta::ApprovalDecision::ApprovedForSession);
  for (int run = 0; run < 2; ++run) {
    auto out = service.run_interactive(request("echo again"), prompt_mode(), dispatcher);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->approval.kind, ShellCommandApprovalKind::SessionCache);
  }
  // Runs without a session id share the "direct-shell-command" session: one prompt only.
  ASSERT_EQ(dispatcher->requests().size(), 1u);
  EXPECT_EQ(dispatcher->requests()[0].request_id.rfind("next-gen:direct-shell-command:", 0), 0u);
}

TEST_F(ShellServiceTest, PolicyOutcomesOfTheInteractiveFormAreAttributed) {
  auto dispatcher = std::make_shared<ScriptedDispatcher>(broker, ScriptedDispatcher::Mode::Fail);
  std::vector<ta::ApprovalAttribution> seen;
  auto record = [&](const ta::ApprovalAttribution& a) { seen.push_back(a); };
  ASSERT_TRUE(
      service.run_interactive_with_attribution(request("true"), yolo(), dispatcher, record));
  ASSERT_TRUE(service.run_interactive_with_attribution(
      request("true"), prompt_mode({"run_command"}), dispatcher, record));
  auto denying = prompt_mode();
  denying.shell_approval = agent::CommandApprovalConfig{agent::CommandDefaultAction::Deny, {}};
  EXPECT_EQ(service.run_interactive_with_attribution(request("true"), denying, dispatcher, record)
                .error(),
            "Shell command denied by configured approval policy.");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].reason, "Approved by yolo mode (all tools auto-approved).");
  EXPECT_EQ(seen[0].mode, ToolApprovalMode::BypassedAutoApprove);
  EXPECT_EQ(seen[1].reason, "Approved by configured shell approval policy.");
  EXPECT_EQ(seen[1].mode, ToolApprovalMode::BypassedPolicyAllow);
  EXPECT_EQ(seen[2].decision, "deny");
  EXPECT_EQ(seen[2].approver_kind, ToolApprovalApproverKind::Policy);
  EXPECT_EQ(seen[2].session_id, std::nullopt);
  EXPECT_TRUE(dispatcher->requests().empty());
}

// A stop of everything must hold for the runs it found, even when another command starts right
// after it.
TEST_F(ShellServiceTest, AStopAllFollowedByANewCommandStillStopsTheEarlierRun) {
  std::atomic<bool> started{false};
  // A holder outside the group keeps the output open, so the stopped run spends a while reading
  // after the kill: long enough for the next command to start and finish meanwhile.
  auto earlier = std::async(std::launch::async, [&] {
    return service.run_unattended(request("setsid sleep 3 & echo up; sleep 600"), yolo());
  });
  while (manager.get_process_count() == 0) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  manager.signal_stop();
  auto next = service.run_unattended(request("echo next"), yolo());
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->stdout_text, "next");
  EXPECT_EQ(earlier.get().error(), "Command cancelled: stop signal received");
  EXPECT_TRUE(manager.global_stop_flag());  // nobody cleared it for others
}

TEST_F(ShellServiceTest, EnvironmentAdditionsAreJudgedAndShownInFrontOfTheCommand) {
  ShellCommandApprovalSettings allow_echo = prompt_mode();
  allow_echo.shell_approval = agent::CommandApprovalConfig{
      agent::CommandDefaultAction::Ask,
      {agent::CommandApprovalRule{std::nullopt, "echo *", agent::CommandRuleAction::Allow}}};

  // Without additions the rule allows the command.
  auto plain = service.run_unattended(request("echo hi"), allow_echo);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->approval.kind, ShellCommandApprovalKind::PolicyAllow);

  // With additions the same rule no longer covers it: a preload could run anything.
  ShellCommandRunRequest preloaded = request("echo hi");
  preloaded.env = {{"LD_PRELOAD", "/tmp/x.so"}};
  auto refused = service.run_unattended(preloaded, allow_echo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Shell command requires interactive approval and cannot run unattended.");

  // A person sees the line a shell would read, and once approved it runs unchanged.
  ShellCommandRunRequest quoted = request("echo \"$X$Y\"");
  quoted.env = {{"X", "it's"}, {"Y", " 1"}};
  auto dispatcher = std::make_shared<ScriptedDispatcher>(broker, ScriptedDispatcher::Mode::Answer);
  auto approved = service.run_interactive(quoted, allow_echo, dispatcher);
  ASSERT_TRUE(approved) << approved.error();
  EXPECT_EQ(approved->stdout_text, "it's 1");
  EXPECT_EQ(approved->approval.kind, ShellCommandApprovalKind::UserPrompt);
  ASSERT_EQ(dispatcher->requests().size(), 1u);
  EXPECT_EQ(dispatcher->requests()[0].input["command"], "X='it'\\''s' Y=' 1' echo \"$X$Y\"");
}

}  // namespace
}  // namespace zentova::app
