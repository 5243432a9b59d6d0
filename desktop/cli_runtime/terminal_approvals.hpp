#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "desktop/application/tool_approval/approval_broker.hpp"
#include "desktop/cli_runtime/chat_event_output.hpp"

// Tool approvals on the terminal: the request is printed on standard error and one typed line
// decides it. Standard input is read through one line source that the REPL shares, so answers
// piped after the REPL's lines reach the prompt, and a line is never read twice.
namespace zentova::cli_runtime {

// One reader of a file descriptor (standard input by default) with its own buffer. A read waits
// with poll, so a deadline bounds the whole read and a caller can give up between waits.
class TerminalLineSource {
 public:
  enum class Outcome { Line, TimedOut, EndOfInput, HungUp, Failed, Abandoned };
  struct ReadResult {
    Outcome outcome = Outcome::Line;
    std::string line;   // with its line feed when it had one
    std::string error;  // Failed only
  };

  explicit TerminalLineSource(int fd = 0) : fd_(fd) {}

  // One line. `deadline` bounds the whole read (none: wait for ever); `abandon` is asked at
  // least every 100 ms and ends the wait (the bytes read so far stay buffered). At end of input
  // a partial line is returned as a line, an empty one as EndOfInput. A descriptor that hangs
  // up (a closed pipe) or is not open, without data, is HungUp with the error
  // "stdin is not available for CLI approval".
  ReadResult read_line(std::optional<std::chrono::steady_clock::time_point> deadline,
                       const std::function<bool()>& abandon = nullptr);

 private:
  std::optional<std::string> take_buffered_line();

  int fd_;
  std::mutex mutex_;
  std::string buffer_;
  bool end_of_input_ = false;
};

// The process's standard input.
TerminalLineSource& stdin_line_source();

// The typed answer as a decision: a/approve, s/session/approve-session/approve_for_session,
// d/deny, abort (trimmed, ASCII case ignored); anything else is none.
std::optional<app::tool_approval::ApprovalDecision> parse_terminal_approval_answer(
    std::string_view line);

// Prints each request on standard error and answers the broker with the typed decision. Each
// prompt runs on a blocking-pool thread, one prompt at a time; a prompt whose request ended
// elsewhere stops waiting without reading.
class CliToolApprovalPromptDispatcher final
    : public app::tool_approval::ToolApprovalPromptDispatcher,
      public std::enable_shared_from_this<CliToolApprovalPromptDispatcher> {
 public:
  static constexpr std::chrono::seconds kTimeout{300};

  CliToolApprovalPromptDispatcher(std::chrono::nanoseconds timeout = kTimeout,
                                  TerminalLineSource& input = stdin_line_source(),
                                  TerminalStreams streams = TerminalStreams::standard(),
                                  app::tool_approval::ApprovalBrokerService& broker =
                                      app::tool_approval::approval_broker_service());

  Result<void, std::string> dispatch_tool_approval_request(
      const app::tool_approval::ToolApprovalRequestEvent& request) override;
  void on_request_terminated(const std::string& request_id) override;

  // The whole prompt on the calling thread (dispatch runs it on the blocking pool).
  void prompt(const app::tool_approval::ToolApprovalRequestEvent& request);

 private:
  bool is_terminated(const std::string& request_id);

  std::chrono::nanoseconds timeout_;
  TerminalLineSource& input_;
  TerminalStreams streams_;
  app::tool_approval::ApprovalBrokerService& broker_;
  std::mutex prompt_mutex_;  // one prompt on the terminal at a time
  std::mutex state_mutex_;
  std::set<std::string> terminated_;
};

// A new terminal dispatcher (300 seconds, standard input), for every command-line run that asks
// for approvals: chat turns, and shell runs of other families through the shell command service.
std::shared_ptr<CliToolApprovalPromptDispatcher> cli_tool_approval_prompt_dispatcher();

}  // namespace zentova::cli_runtime
