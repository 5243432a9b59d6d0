#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "modules/agent-core/src/tool_orchestrator.hpp"

// The one meeting point between code that waits for a person (or a channel acting for one) to
// approve a tool call and the code that delivers the answer: the table of pending requests with
// their one-shot reply slots, the session approval cache, and the prompt-and-wait sequence.
namespace zentova::app::tool_approval {

using agent::ApprovalDecision;

// "allow", "allow_for_session", "deny", "abort".
std::string_view approval_decision_label(ApprovalDecision decision);

// Payload of the window event "tool-approval-request".
struct ToolApprovalRequestEvent {
  std::optional<std::string> session_id;
  std::string request_id;
  std::string tool_call_id;
  std::string tool;
  nlohmann::json input;
  bool is_mutating = false;

  bool operator==(const ToolApprovalRequestEvent&) const = default;
};

// Keys in the order session_id, request_id, tool_call_id, tool, input, is_mutating.
nlohmann::ordered_json to_ordered_json(const ToolApprovalRequestEvent& event);

// Shows a pending request to someone. Implementations are called from any thread;
// dispatch returns at once (the answer comes later through respond()) or fails with a text.
class ToolApprovalPromptDispatcher {
 public:
  virtual ~ToolApprovalPromptDispatcher() = default;
  virtual Result<void, std::string> dispatch_tool_approval_request(
      const ToolApprovalRequestEvent& request) = 0;
  // The request has ended (answered, cancelled or timed out).
  virtual void on_request_terminated(const std::string& request_id) = 0;
};

// ---- the one-shot reply slot ----

namespace detail {
struct ReplySlot {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<ApprovalDecision> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// The sending half, kept in the pending table. Dropping it unsent closes the slot.
class ApprovalReplySender {
 public:
  explicit ApprovalReplySender(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  ApprovalReplySender(ApprovalReplySender&&) noexcept = default;
  ApprovalReplySender& operator=(ApprovalReplySender&&) noexcept;
  ~ApprovalReplySender();
  // Stores the value and wakes the waiter; false when the waiter has gone. Never blocks.
  bool send(ApprovalDecision decision);

 private:
  void close();
  std::shared_ptr<detail::ReplySlot> slot_;
};

enum class ReplyWait { Answered, TimedOut, Closed, Cancelled };

// The receiving half, held by the waiter. Dropping it makes later sends fail.
class ApprovalReplyReceiver {
 public:
  explicit ApprovalReplyReceiver(std::shared_ptr<detail::ReplySlot> slot)
      : slot_(std::move(slot)) {}
  ApprovalReplyReceiver(ApprovalReplyReceiver&&) noexcept = default;
  ApprovalReplyReceiver& operator=(ApprovalReplyReceiver&&) noexcept = delete;
  ~ApprovalReplyReceiver();

  // Blocks the calling (worker) thread until a value arrives, the deadline passes (none: no
  // deadline), the slot closes or `cancel` fires. A value already there wins over the rest.
  ReplyWait wait(std::optional<std::chrono::steady_clock::time_point> deadline,
                 const core::CancellationToken& cancel, ApprovalDecision& out);

 private:
  std::shared_ptr<detail::ReplySlot> slot_;
};

// ---- errors ----

struct ApprovalBrokerRespondError {
  enum class Kind { NotFound, ResponseClosed };
  Kind kind;
  std::string request_id;

  // "No pending approval request with id: {}" / "Failed to send approval response for id: {}".
  std::string message() const;
  // "not_found" / "response_closed".
  std::string_view code() const;
};

// ---- the broker ----

// "{conversation trimmed, ASCII lower case}::{canonical tool key}".
std::string session_tool_key(std::string_view conversation_id, std::string_view tool_name);

inline constexpr std::size_t kSessionApprovalCapacity = 1024;

class ApprovalBrokerService {
 public:
  // The receiving half of a new slot, or nothing when the id is already pending.
  std::optional<ApprovalReplyReceiver> register_pending_request(const std::string& request_id);
  Result<void, ApprovalBrokerRespondError> respond_typed(const std::string& request_id,
                                                         ApprovalDecision decision);
  Result<void, std::string> respond(const std::string& request_id, ApprovalDecision decision);
  void cancel_request(const std::string& request_id);
  // Every request of the conversation ("next-gen:{id}:" and "acp:{id}:" prefixes).
  void cancel_session(std::string_view conversation_id);
  void cancel_all();
  std::vector<std::string> pending_request_ids() const;

  bool is_session_tool_preapproved(const std::optional<std::string>& conversation_id,
                                   std::string_view tool_name) const;
  ApprovalDecision promote_session_approval_if_needed(
      const std::optional<std::string>& conversation_id, std::string_view tool_name,
      ApprovalDecision decision);
  void clear_session_tool_approvals(const std::optional<std::string>& conversation_id);
  void clear_all_session_tool_approvals();
  std::size_t session_approval_count() const;

  // The prompt-and-wait sequence: the session cache, registration, the dispatcher, the wait
  // (blocking this worker thread, never an event-loop thread) and clean-up. A time-out, a
  // closed slot or a cancelled `cancel` removes the request and gives Denied. The error is the
  // dispatcher's text when the request could not be delivered.
  Result<ApprovalDecision, std::string> request_tool_approval(
      ToolApprovalPromptDispatcher& dispatcher, const ToolApprovalRequestEvent& request,
      std::chrono::nanoseconds timeout,
      const core::CancellationToken& cancel = core::CancellationToken());
  ApprovalDecision await_tool_approval(ApprovalReplyReceiver receiver,
                                       const std::string& request_id,
                                       std::chrono::nanoseconds timeout,
                                       const core::CancellationToken& cancel);

 private:
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, ApprovalReplySender> pending_;

  mutable std::mutex session_mutex_;
  std::unordered_set<std::string> session_keys_;
  std::deque<std::string> session_order_;
};

// The process-wide broker, created on first use.
ApprovalBrokerService& approval_broker_service();

// ---- decision words and request ids ----

// Trimmed, lower case: y/yes/approve/approved; session/always/approve-session/
// approve_for_session/approved_for_session; stop/abort; everything else denies.
ApprovalDecision parse_approval_decision(std::string_view word);

struct RequestIdParts {
  std::optional<std::string> session_id;
  std::string tool_call_id;
};
// "next-gen:c1:tool-7" gives c1 and tool-7; an id without two colons stands whole as the tool
// call id.
RequestIdParts request_id_session_and_tool_call(std::string_view request_id);

// "next-gen:{conversation}:{tool call}" (or "acp:..."), blanks trimmed, "unknown-session" and
// "missing-tool-call-id" for empty parts.
std::string approval_request_id(std::string_view conversation_id, std::string_view tool_call_id,
                                bool is_acp = false);

}  // namespace zentova::app::tool_approval
