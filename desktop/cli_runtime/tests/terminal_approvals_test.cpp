#include "desktop/cli_runtime/terminal_approvals.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace zentova::cli_runtime {
namespace {

using namespace std::chrono_literals;
namespace ta = app::tool_approval;
using Outcome = TerminalLineSource::Outcome;

// A pipe standing in for standard input.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    close_write();
    ::close(fds[0]);
  }
  void write(std::string_view text) const {
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

TEST(TerminalAnswerTest, AnswerTable) {
  using D = ta::ApprovalDecision;
  const std::pair<std::string, std::optional<D>> cases[] = {
      {" APPROVE\n", D::Approved},
      {"a", D::Approved},
      {"Session", D::ApprovedForSession},
      {"approve_for_session", D::ApprovedForSession},
      {"s", D::ApprovedForSession},
      {"approve-session", D::ApprovedForSession},
      {"d", D::Denied},
      {"ABORT", D::Abort},
      {"yes", std::nullopt},
      {"y", std::nullopt},
      {"ab", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"no", std::nullopt},
  };
  for (const auto& [line, decision] : cases) {
    EXPECT_EQ(parse_terminal_approval_answer(line), decision) << '"' << line << '"';
  }
}

TEST(TerminalLineSourceTest, LinesDeadlinesAndEnds) {
  Pipe pipe;
  TerminalLineSource source(pipe.fds[0]);
  pipe.write("one\ntwo\npart");
  EXPECT_EQ(source.read_line(std::nullopt).line, "one\n");
  EXPECT_EQ(source.read_line(std::nullopt).line, "two\n");
  // A partial line does not beat the deadline.
  EXPECT_EQ(source.read_line(std::chrono::steady_clock::now() + 50ms).outcome, Outcome::TimedOut);
  // Giving up keeps what was read for the next reader.
  EXPECT_EQ(source.read_line(std::nullopt, [] { return true; }).outcome, Outcome::Abandoned);
  pipe.write("ial\n");
  EXPECT_EQ(source.read_line(std::nullopt).line, "partial\n");
  pipe.write("tail");
  pipe.close_write();
  EXPECT_EQ(source.read_line(std::nullopt).line, "tail");
  EXPECT_EQ(source.read_line(std::nullopt).outcome, Outcome::HungUp);
}

TEST(TerminalLineSourceTest, EndOfInputAndHangUp) {
  // An empty file ends at once; a closed pipe and a descriptor that is not open hang up.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  TerminalLineSource empty(null_fd);
  EXPECT_EQ(empty.read_line(std::nullopt).outcome, Outcome::EndOfInput);
  ::close(null_fd);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[1]);
  TerminalLineSource closed(fds[0]);
  auto hung = closed.read_line(std::nullopt);
  EXPECT_EQ(hung.outcome, Outcome::HungUp);
  EXPECT_EQ(hung.error, "stdin is not available for CLI approval");
  ::close(fds[0]);
  TerminalLineSource invalid(fds[0]);
  EXPECT_EQ(invalid.read_line(std::chrono::steady_clock::now() + 1s).outcome, Outcome::HungUp);
}

class PromptTest : public ::testing::Test {
 protected:
  // Registers a request with the broker, runs the prompt with `input` and answers what the
  // waiting side got and what was printed.
  std::pair<std::optional<ta::ApprovalDecision>, std::string> run(
      const std::string& input, bool close_input, std::chrono::nanoseconds timeout = 5s) {
    Pipe pipe;
    pipe.write(input);
    if (close_input) pipe.close_write();
    TerminalLineSource source(pipe.fds[0]);
    std::ostringstream out;
    std::ostringstream err;
    auto dispatcher = std::make_shared<CliToolApprovalPromptDispatcher>(
        timeout, source, TerminalStreams{&out, &err}, broker_);
    auto receiver = broker_.register_pending_request("next-gen:c:t1");
    ta::ToolApprovalRequestEvent request;
    request.request_id = "next-gen:c:t1";
    request.tool_call_id = "t1";
    request.tool = "run_command";
    request.input = {{"command", "touch x"}};
    request.is_mutating = true;
    dispatcher->prompt(request);
    ta::ApprovalDecision decision = ta::ApprovalDecision::Denied;
    const auto waited = receiver->wait(std::chrono::steady_clock::now() + 1s, {}, decision);
    if (waited != ta::ReplyWait::Answered) return {std::nullopt, err.str()};
    return {decision, err.str()};
  }

  ta::ApprovalBrokerService broker_;
};

TEST_F(PromptTest, PrintsTheRequestAndDeliversTheDecision) {
  auto [decision, printed] = run(" APPROVE\n", false);
  EXPECT_EQ(decision, ta::ApprovalDecision::Approved);
  EXPECT_EQ(printed,
            "\nTool approval required\n  request_id: next-gen:c:t1\n  tool_call_id: t1\n"
            "  tool: run_command\n  mutating: true\n  input: {\"command\":\"touch x\"}\n"
            "Decision [approve/session/deny/abort]: ");
}

TEST_F(PromptTest, EveryReadFailureDenies) {
  struct Case {
    std::string input;
    bool close;
    std::chrono::nanoseconds timeout;
    std::string message;
  };
  const Case cases[] = {
      {"yes\n", false, 5s, "Unrecognized approval decision; denying request.\n"},
      {"", true, 5s,
       "Failed to read approval decision: stdin is not available for CLI approval; denying "
       "request.\n"},
      {"\n", true, 5s, "Unrecognized approval decision; denying request.\n"},
      {"", false, 1s, "Approval prompt timed out; denying request.\n"},
      {"appr", false, 1s, "Approval prompt timed out; denying request.\n"},
  };
  for (const auto& c : cases) {
    auto [decision, printed] = run(c.input, c.close, c.timeout);
    EXPECT_EQ(decision, ta::ApprovalDecision::Denied) << c.message;
    EXPECT_TRUE(printed.ends_with(c.message)) << printed;
  }
}

TEST_F(PromptTest, LateAnswerCancelsTheRequest) {
  Pipe pipe;
  pipe.write("a\n");
  TerminalLineSource source(pipe.fds[0]);
  std::ostringstream out;
  std::ostringstream err;
  CliToolApprovalPromptDispatcher dispatcher(5s, source, TerminalStreams{&out, &err}, broker_);
  ta::ToolApprovalRequestEvent request;
  request.request_id = "next-gen:c:gone";
  dispatcher.prompt(request);
  EXPECT_TRUE(err.str().ends_with(
      "Failed to record CLI approval decision: No pending approval request with id: "
      "next-gen:c:gone; cancelling request.\n"))
      << err.str();
}

TEST_F(PromptTest, EndedRequestStopsWaitingAndLeavesTheLineForTheNextReader) {
  Pipe pipe;
  TerminalLineSource source(pipe.fds[0]);
  std::ostringstream out;
  std::ostringstream err;
  CliToolApprovalPromptDispatcher dispatcher(30s, source, TerminalStreams{&out, &err}, broker_);
  ta::ToolApprovalRequestEvent request;
  request.request_id = "next-gen:c:t9";
  std::thread prompt([&] { dispatcher.prompt(request); });
  std::this_thread::sleep_for(200ms);
  dispatcher.on_request_terminated("next-gen:c:t9");
  prompt.join();
  pipe.write("/next line\n");
  EXPECT_EQ(source.read_line(std::nullopt).line, "/next line\n");
}

}  // namespace
}  // namespace zentova::cli_runtime
