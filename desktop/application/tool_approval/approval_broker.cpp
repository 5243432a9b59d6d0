#include "desktop/application/tool_approval/approval_broker.hpp"

#include <algorithm>

#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "modules/agent-core/src/tool_approval/tool_names.hpp"

namespace zentova::app::tool_approval {
namespace {

void log_line(std::string_view level, const std::string& message) {
  core::Logger().record(level, message);
}

std::optional<std::string> usable_conversation(const std::optional<std::string>& id) {
  if (!id || core::is_blank(*id)) return std::nullopt;
  return id;
}

std::string session_prefix(std::string_view conversation_id) {
  return core::ascii_lower(core::trim(conversation_id)) + "::";
}

}  // namespace

std::string_view approval_decision_label(ApprovalDecision decision) {
  switch (decision) {
    case ApprovalDecision::Approved:
      return "allow";
    case ApprovalDecision::ApprovedForSession:
      return "allow_for_session";
    case ApprovalDecision::Denied:
      return "deny";
    case ApprovalDecision::Abort:
      return "abort";
  }
  return "deny";
}

nlohmann::ordered_json to_ordered_json(const ToolApprovalRequestEvent& event) {
  nlohmann::ordered_json out;
  out["session_id"] = event.session_id ? nlohmann::ordered_json(*event.session_id) : nullptr;
  out["request_id"] = event.request_id;
  out["tool_call_id"] = event.tool_call_id;
  out["tool"] = event.tool;
  out["input"] = nlohmann::ordered_json::parse(event.input.dump());
  out["is_mutating"] = event.is_mutating;
  return out;
}

// ---- reply slot ----

ApprovalReplySender& ApprovalReplySender::operator=(ApprovalReplySender&& other) noexcept {
  if (this != &other) {
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

ApprovalReplySender::~ApprovalReplySender() { close(); }

void ApprovalReplySender::close() {
  if (!slot_) return;
  {
    std::lock_guard lock(slot_->mutex);
    slot_->sender_gone = true;
  }
  slot_->changed.notify_all();
  slot_.reset();
}

bool ApprovalReplySender::send(ApprovalDecision decision) {
  if (!slot_) return false;
  bool delivered = false;
  {
    std::lock_guard lock(slot_->mutex);
    if (!slot_->receiver_gone && !slot_->value) {
      slot_->value = decision;
      delivered = true;
    }
    slot_->sender_gone = true;
  }
  slot_->changed.notify_all();
  slot_.reset();
  return delivered;
}

ApprovalReplyReceiver::~ApprovalReplyReceiver() {
  if (!slot_) return;
  std::lock_guard lock(slot_->mutex);
  slot_->receiver_gone = true;
}

ReplyWait ApprovalReplyReceiver::wait(std::optional<std::chrono::steady_clock::time_point> deadline,
                                      const core::CancellationToken& cancel,
                                      ApprovalDecision& out) {
  auto slot = slot_;
  auto registration = cancel.on_cancel([slot] {
    { std::lock_guard lock(slot->mutex); }
    slot->changed.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  while (true) {
    if (slot->value) {
      out = *slot->value;
      return ReplyWait::Answered;
    }
    if (slot->sender_gone) return ReplyWait::Closed;
    if (cancel.is_cancelled()) return ReplyWait::Cancelled;
    if (deadline) {
      if (std::chrono::steady_clock::now() >= *deadline) return ReplyWait::TimedOut;
      slot->changed.wait_until(lock, *deadline);
    } else {
      slot->changed.wait(lock);
    }
  }
}

// ---- errors ----

std::string ApprovalBrokerRespondError::message() const {
  return kind == Kind::NotFound ? "No pending approval request with id: " + request_id
                                : "Failed to send approval response for id: " + request_id;
}

std::string_view ApprovalBrokerRespondError::code() const {
  return kind == Kind::NotFound ? "not_found" : "response_closed";
}

// ---- broker ----

std::string session_tool_key(std::string_view conversation_id, std::string_view tool_name) {
  return session_prefix(conversation_id) + agent::canonical_tool_key(tool_name);
}

std::optional<ApprovalReplyReceiver> ApprovalBrokerService::register_pending_request(
    const std::string& request_id) {
  auto slot = std::make_shared<detail::ReplySlot>();
  {
    std::lock_guard lock(pending_mutex_);
    if (pending_.count(request_id) != 0) {
      log_line("WARN",
               "Duplicate pending tool approval request rejected; preserving the original: "
               "request_id=" +
                   request_id);
      return std::nullopt;
    }
    pending_.emplace(request_id, ApprovalReplySender(slot));
    log_line("INFO", "Tool approval pending: request_id=" + request_id);
  }
  return ApprovalReplyReceiver(std::move(slot));
}

Result<void, ApprovalBrokerRespondError> ApprovalBrokerService::respond_typed(
    const std::string& request_id, ApprovalDecision decision) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) {
    return tl::unexpected(
        ApprovalBrokerRespondError{ApprovalBrokerRespondError::Kind::NotFound, request_id});
  }
  ApprovalReplySender sender = std::move(it->second);
  pending_.erase(it);
  log_line("INFO", "Tool approval response received: request_id=" + request_id +
                       ", decision=" + std::string(agent::approval_decision_name(decision)));
  if (!sender.send(decision)) {
    return tl::unexpected(
        ApprovalBrokerRespondError{ApprovalBrokerRespondError::Kind::ResponseClosed, request_id});
  }
  return {};
}

Result<void, std::string> ApprovalBrokerService::respond(const std::string& request_id,
                                                         ApprovalDecision decision) {
  auto done = respond_typed(request_id, decision);
  if (!done) return tl::unexpected(done.error().message());
  return {};
}

void ApprovalBrokerService::cancel_request(const std::string& request_id) {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_.find(request_id);
  if (it == pending_.end()) return;
  ApprovalReplySender sender = std::move(it->second);
  pending_.erase(it);
  sender.send(ApprovalDecision::Denied);
  log_line("INFO", "Tool approval request cancelled: request_id=" + request_id);
}

void ApprovalBrokerService::cancel_session(std::string_view conversation_id) {
  const std::string native = "next-gen:" + std::string(conversation_id) + ":";
  const std::string acp = "acp:" + std::string(conversation_id) + ":";
  std::lock_guard lock(pending_mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, sender] : pending_) {
    if (id.rfind(native, 0) == 0 || id.rfind(acp, 0) == 0) ids.push_back(id);
  }
  for (const auto& id : ids) {
    auto it = pending_.find(id);
    ApprovalReplySender sender = std::move(it->second);
    pending_.erase(it);
    sender.send(ApprovalDecision::Denied);
    log_line("INFO",
             "Cancelled pending tool approval request (conversation-scoped): request_id=" + id);
  }
}

void ApprovalBrokerService::cancel_all() {
  std::lock_guard lock(pending_mutex_);
  for (auto& [id, sender] : pending_) {
    sender.send(ApprovalDecision::Denied);
    log_line("INFO", "Cancelled pending tool approval request: request_id=" + id);
  }
  pending_.clear();
}

std::vector<std::string> ApprovalBrokerService::pending_request_ids() const {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(pending_mutex_);
    ids.reserve(pending_.size());
    for (const auto& entry : pending_) ids.push_back(entry.first);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool ApprovalBrokerService::is_session_tool_preapproved(
    const std::optional<std::string>& conversation_id, std::string_view tool_name) const {
  const auto conversation = usable_conversation(conversation_id);
  if (!conversation) return false;
  const std::string key = session_tool_key(*conversation, tool_name);
  std::lock_guard lock(session_mutex_);
  return session_keys_.count(key) != 0;
}

ApprovalDecision ApprovalBrokerService::promote_session_approval_if_needed(
    const std::optional<std::string>& conversation_id, std::string_view tool_name,
    ApprovalDecision decision) {
  const auto conversation = usable_conversation(conversation_id);
  if (decision != ApprovalDecision::ApprovedForSession || !conversation) return decision;
  const std::string key = session_tool_key(*conversation, agent::canonical_tool_key(tool_name));
  std::lock_guard lock(session_mutex_);
  if (session_keys_.count(key) != 0) return decision;
  while (session_keys_.size() >= kSessionApprovalCapacity && !session_order_.empty()) {
    session_keys_.erase(session_order_.front());
    session_order_.pop_front();
  }
  session_keys_.insert(key);
  session_order_.push_back(key);
  return decision;
}

void ApprovalBrokerService::clear_session_tool_approvals(
    const std::optional<std::string>& conversation_id) {
  const auto conversation = usable_conversation(conversation_id);
  if (!conversation) return;
  const std::string prefix = session_prefix(*conversation);
  std::lock_guard lock(session_mutex_);
  std::erase_if(session_order_, [&](const std::string& key) {
    if (key.rfind(prefix, 0) != 0) return false;
    session_keys_.erase(key);
    return true;
  });
}

void ApprovalBrokerService::clear_all_session_tool_approvals() {
  std::lock_guard lock(session_mutex_);
  session_keys_.clear();
  session_order_.clear();
}

std::size_t ApprovalBrokerService::session_approval_count() const {
  std::lock_guard lock(session_mutex_);
  return session_keys_.size();
}

Result<ApprovalDecision, std::string> ApprovalBrokerService::request_tool_approval(
    ToolApprovalPromptDispatcher& dispatcher, const ToolApprovalRequestEvent& request,
    std::chrono::nanoseconds timeout, const core::CancellationToken& cancel) {
  if (is_session_tool_preapproved(request.session_id, request.tool)) {
    return ApprovalDecision::ApprovedForSession;
  }
  auto receiver = register_pending_request(request.request_id);
  if (!receiver) return ApprovalDecision::Denied;
  if (auto sent = dispatcher.dispatch_tool_approval_request(request); !sent) {
    cancel_request(request.request_id);
    return tl::unexpected(sent.error());
  }
  const ApprovalDecision decision =
      await_tool_approval(std::move(*receiver), request.request_id, timeout, cancel);
  dispatcher.on_request_terminated(request.request_id);
  return promote_session_approval_if_needed(request.session_id, request.tool, decision);
}

ApprovalDecision ApprovalBrokerService::await_tool_approval(ApprovalReplyReceiver receiver,
                                                            const std::string& request_id,
                                                            std::chrono::nanoseconds timeout,
                                                            const core::CancellationToken& cancel) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const auto now = std::chrono::steady_clock::now();
  if (timeout <= std::chrono::steady_clock::time_point::max() - now) deadline = now + timeout;
  ApprovalDecision decision = ApprovalDecision::Denied;
  if (receiver.wait(deadline, cancel, decision) == ReplyWait::Answered) return decision;
  cancel_request(request_id);
  return ApprovalDecision::Denied;
}

ApprovalBrokerService& approval_broker_service() {
  static ApprovalBrokerService broker;
  return broker;
}

// ---- words and ids ----

ApprovalDecision parse_approval_decision(std::string_view word) {
  const std::string normalised = core::ascii_lower(core::trim(word));
  if (normalised == "y" || normalised == "yes" || normalised == "approve" ||
      normalised == "approved") {
    return ApprovalDecision::Approved;
  }
  if (normalised == "session" || normalised == "always" || normalised == "approve-session" ||
      normalised == "approve_for_session" || normalised == "approved_for_session") {
    return ApprovalDecision::ApprovedForSession;
  }
  if (normalised == "stop" || normalised == "abort") return ApprovalDecision::Abort;
  return ApprovalDecision::Denied;
}

RequestIdParts request_id_session_and_tool_call(std::string_view request_id) {
  const auto first = request_id.find(':');
  if (first != std::string_view::npos) {
    const std::string_view rest = request_id.substr(first + 1);
    const auto last = rest.rfind(':');
    if (last != std::string_view::npos) {
      std::string tool_call = core::trim(rest.substr(last + 1));
      if (!tool_call.empty()) {
        std::string session = core::trim(rest.substr(0, last));
        RequestIdParts out;
        if (!session.empty()) out.session_id = std::move(session);
        out.tool_call_id = std::move(tool_call);
        return out;
      }
    }
  }
  return {std::nullopt, std::string(request_id)};
}

std::string approval_request_id(std::string_view conversation_id, std::string_view tool_call_id,
                                bool is_acp) {
  std::string session = core::trim(conversation_id);
  if (session.empty()) session = "unknown-session";
  std::string call = core::trim(tool_call_id);
  if (call.empty()) call = "missing-tool-call-id";
  return std::string(is_acp ? "acp:" : "next-gen:") + session + ":" + call;
}

}  // namespace zentova::app::tool_approval
