#include "desktop/cli_runtime/terminal_approvals.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"

namespace zentova::cli_runtime {
namespace {

using app::tool_approval::ApprovalDecision;
constexpr const char* kStdinUnavailable = "stdin is not available for CLI approval";

}  // namespace

std::optional<std::string> TerminalLineSource::take_buffered_line() {
  const auto end = buffer_.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = buffer_.substr(0, end + 1);
  buffer_.erase(0, end + 1);
  return line;
}

TerminalLineSource::ReadResult TerminalLineSource::read_line(
    std::optional<std::chrono::steady_clock::time_point> deadline,
    const std::function<bool()>& abandon) {
  std::lock_guard lock(mutex_);
  while (true) {
    if (auto line = take_buffered_line()) return {Outcome::Line, std::move(*line), {}};
    if (end_of_input_) {
      if (buffer_.empty()) return {Outcome::EndOfInput, {}, {}};
      return {Outcome::Line, std::exchange(buffer_, {}), {}};
    }
    if (abandon && abandon()) return {Outcome::Abandoned, {}, {}};
    int wait_ms = abandon ? 100 : 1000;
    if (deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {Outcome::TimedOut, {}, {}};
      wait_ms = static_cast<int>(std::clamp<long long>(left.count(), 1, wait_ms));
    }
    pollfd pfd{fd_, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return {Outcome::Failed, {}, std::strerror(errno)};
    }
    if (ready == 0) continue;
    if ((pfd.revents & POLLIN) == 0) {
      // Hung up or not open: what was read before it is still a line of its own.
      if (!buffer_.empty()) return {Outcome::Line, std::exchange(buffer_, {}), {}};
      return {Outcome::HungUp, {}, kStdinUnavailable};
    }
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {Outcome::Failed, {}, std::strerror(errno)};
    }
    if (got == 0) {
      end_of_input_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

TerminalLineSource& stdin_line_source() {
  static TerminalLineSource source(0);
  return source;
}

std::optional<ApprovalDecision> parse_terminal_approval_answer(std::string_view line) {
  const std::string word = core::ascii_lower(core::trim(line));
  if (word == "a" || word == "approve") return ApprovalDecision::Approved;
  if (word == "s" || word == "session" || word == "approve-session" ||
      word == "approve_for_session") {
    return ApprovalDecision::ApprovedForSession;
  }
  if (word == "d" || word == "deny") return ApprovalDecision::Denied;
  if (word == "abort") return ApprovalDecision::Abort;
  return std::nullopt;
}

CliToolApprovalPromptDispatcher::CliToolApprovalPromptDispatcher(
    std::chrono::nanoseconds timeout, TerminalLineSource& input, TerminalStreams streams,
    app::tool_approval::ApprovalBrokerService& broker)
    : timeout_(timeout), input_(input), streams_(streams), broker_(broker) {}

Result<void, std::string> CliToolApprovalPromptDispatcher::dispatch_tool_approval_request(
    const app::tool_approval::ToolApprovalRequestEvent& request) {
  auto self = shared_from_this();
  const bool posted =
      core::Runtime::global().post_blocking([self, request] { self->prompt(request); });
  if (!posted) return tl::unexpected(std::string("the terminal prompt could not be started"));
  return {};
}

void CliToolApprovalPromptDispatcher::on_request_terminated(const std::string& request_id) {
  std::lock_guard lock(state_mutex_);
  terminated_.insert(request_id);
}

bool CliToolApprovalPromptDispatcher::is_terminated(const std::string& request_id) {
  std::lock_guard lock(state_mutex_);
  return terminated_.count(request_id) != 0;
}

void CliToolApprovalPromptDispatcher::prompt(
    const app::tool_approval::ToolApprovalRequestEvent& request) {
  std::lock_guard one_at_a_time(prompt_mutex_);
  if (is_terminated(request.request_id)) return;
  streams_.write_err("\nTool approval required\n  request_id: " + request.request_id +
                     "\n  tool_call_id: " + request.tool_call_id + "\n  tool: " + request.tool +
                     "\n  mutating: " + (request.is_mutating ? "true" : "false") + "\n  input: " +
                     request.input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                     "\nDecision [approve/session/deny/abort]: ");
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout_);
  auto read = input_.read_line(deadline, [&] { return is_terminated(request.request_id); });
  ApprovalDecision decision = ApprovalDecision::Denied;
  switch (read.outcome) {
    case TerminalLineSource::Outcome::Abandoned:
      // The request ended elsewhere (stopped, cancelled); the next line belongs to others.
      streams_.write_err("\n");
      return;
    case TerminalLineSource::Outcome::TimedOut:
      streams_.write_err("Approval prompt timed out; denying request.\n");
      break;
    case TerminalLineSource::Outcome::HungUp:
    case TerminalLineSource::Outcome::Failed:
      streams_.write_err("Failed to read approval decision: " + read.error +
                         "; denying request.\n");
      break;
    case TerminalLineSource::Outcome::EndOfInput:
    case TerminalLineSource::Outcome::Line:
      if (auto parsed = parse_terminal_approval_answer(read.line)) {
        decision = *parsed;
      } else {
        streams_.write_err("Unrecognized approval decision; denying request.\n");
      }
      break;
  }
  if (auto answered = broker_.respond(request.request_id, decision); !answered) {
    streams_.write_err("Failed to record CLI approval decision: " + answered.error() +
                       "; cancelling request.\n");
    broker_.cancel_request(request.request_id);
  }
}

std::shared_ptr<CliToolApprovalPromptDispatcher> cli_tool_approval_prompt_dispatcher() {
  return std::make_shared<CliToolApprovalPromptDispatcher>();
}

}  // namespace zentova::cli_runtime
