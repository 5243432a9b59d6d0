#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/application/tool_approval/approval_broker.hpp"

// Escalation of approvals to messaging channels: for runs without a window, a request is sent as
// a text message to the channel's recipient and a YES or NO reply decides it. The manager only
// delivers the question and routes the reply; the broker does the waiting and the time-out.
namespace zentova::app::tool_approval {

struct PendingEscalation {
  std::string request_id;
  std::string short_id;
  std::string tool_name;
  std::string summary;
  bool is_mutating = false;
  std::chrono::steady_clock::time_point created_at;
};

// A messaging channel. Implementations are used from any thread; send_escalation may block
// (the manager runs it on the blocking pool).
class EscalationChannel {
 public:
  virtual ~EscalationChannel() = default;
  virtual std::string id() const = 0;
  virtual std::string display_name() const = 0;
  virtual bool is_available() const = 0;
  virtual Result<void, std::string> send_escalation(const PendingEscalation& escalation) = 0;
  // Whether a message from `sender` can answer an escalation: only the recipient's can.
  virtual bool is_recipient(std::string_view sender) const = 0;
};

// iMessage: there is no Messages service on this platform, so the channel is never available
// and a send fails.
class IMessageEscalationChannel final : public EscalationChannel {
 public:
  std::string id() const override { return "imessage"; }
  std::string display_name() const override { return "iMessage"; }
  bool is_available() const override { return false; }
  Result<void, std::string> send_escalation(const PendingEscalation&) override;
  bool is_recipient(std::string_view) const override { return false; }
};

inline constexpr const char* kIMessageUnavailable = "iMessage is not available on this platform";
inline constexpr const char* kNoEscalationChannel =
    "No escalation channels available (configure iMessage or another channel)";

// Six base-36 digits over "abcdefghijklmnopqrstuvwxyz0123456789", least significant first.
std::string escalation_short_id(std::uint64_t counter);

// One line about the call: "command: ls -la", or the compact input cut to 180 characters.
std::string escalation_summary(const nlohmann::json& input);

// The text sent for an escalation.
std::string escalation_message_text(const PendingEscalation& escalation);

class EscalationManager final : public ToolApprovalPromptDispatcher,
                                public std::enable_shared_from_this<EscalationManager> {
 public:
  // Runs a channel send away from the dispatching thread; the default posts it to the blocking
  // pool. Tests may run it inline.
  using SendLauncher = std::function<void(std::function<void()>)>;

  explicit EscalationManager(ApprovalBrokerService& broker = approval_broker_service(),
                             SendLauncher launcher = {});

  void register_channel_sync(std::shared_ptr<EscalationChannel> channel);
  bool has_available_channel() const;

  Result<void, std::string> dispatch_tool_approval_request(
      const ToolApprovalRequestEvent& request) override;
  void on_request_terminated(const std::string& request_id) override;

  void resolve(const std::string& request_id, ApprovalDecision decision);
  void resolve_by_short_id(const std::string& short_id, ApprovalDecision decision);
  // True when a pending escalation was resolved.
  bool resolve_most_recent(ApprovalDecision decision);

  // Every inbound message of a channel passes here first. Only the channel's recipient can
  // answer; a YES or NO (with or without an [ID:xxxx] tag) decides an escalation. True when the
  // message was consumed as a reply; false when it is an ordinary message.
  bool route_reply(std::string_view channel_id, std::string_view sender, std::string_view text);

  std::size_t pending_count() const;

 private:
  struct PendingRecord {
    std::string short_id;
    std::chrono::steady_clock::time_point created_at;
  };

  void forget_short_id(const std::string& short_id, const std::string& request_id);

  ApprovalBrokerService& broker_;
  SendLauncher launcher_;
  std::atomic<std::uint64_t> short_id_counter_{0};

  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, PendingRecord> pending_;
  std::mutex short_ids_mutex_;
  std::unordered_map<std::string, std::string> short_ids_;
  mutable std::shared_mutex channels_mutex_;
  std::vector<std::shared_ptr<EscalationChannel>> channels_;
};

// The process-wide manager, created on first use.
std::shared_ptr<EscalationManager> escalation_manager();

// The start-up step: registers the platform's channels with the process-wide manager (once).
void register_default_escalation_channels();

}  // namespace zentova::app::tool_approval
