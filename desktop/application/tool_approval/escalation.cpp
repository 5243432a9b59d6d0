#include "desktop/application/tool_approval/escalation.hpp"

#include "core/log/logger.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"

namespace zentova::app::tool_approval {
namespace {

void log_line(std::string_view level, const std::string& message) {
  core::Logger().record(level, message);
}

}  // namespace

Result<void, std::string> IMessageEscalationChannel::send_escalation(const PendingEscalation&) {
  return tl::unexpected(std::string(kIMessageUnavailable));
}

std::string escalation_short_id(std::uint64_t counter) {
  static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    out += alphabet[counter % 36];
    counter /= 36;
  }
  return out;
}

std::string escalation_summary(const nlohmann::json& input) {
  if (input.is_object()) {
    for (const char* key : {"command", "cmd", "path", "url", "query", "text", "message"}) {
      auto it = input.find(key);
      if (it == input.end() || !it->is_string()) continue;
      std::string value = core::trim(it->get_ref<const std::string&>());
      if (!value.empty()) return std::string(key) + ": " + value;
    }
  }
  return core::truncate_scalars(
      input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 180);
}

std::string escalation_message_text(const PendingEscalation& escalation) {
  return "\xF0\x9F\x94\x94 Zentova needs approval\n\nTool: " + escalation.tool_name +
         "\nAction: " + core::truncate_scalars(escalation.summary, 200) + "\nRisk: " +
         (escalation.is_mutating ? "mutating (modifies files or state)" : "read-only") +
         "\n\nReply YES to approve or NO to deny [ID:" + escalation.short_id + "]";
}

EscalationManager::EscalationManager(ApprovalBrokerService& broker, SendLauncher launcher)
    : broker_(broker), launcher_(std::move(launcher)) {
  if (!launcher_) {
    launcher_ = [](std::function<void()> job) {
      core::Runtime::global().post_blocking(std::move(job));
    };
  }
}

void EscalationManager::register_channel_sync(std::shared_ptr<EscalationChannel> channel) {
  std::unique_lock lock(channels_mutex_);
  log_line("INFO", "Escalation channel registered: id=" + channel->id() +
                       ", display_name=" + channel->display_name());
  channels_.push_back(std::move(channel));
}

bool EscalationManager::has_available_channel() const {
  std::shared_lock lock(channels_mutex_);
  for (const auto& channel : channels_) {
    if (channel->is_available()) return true;
  }
  return false;
}

Result<void, std::string> EscalationManager::dispatch_tool_approval_request(
    const ToolApprovalRequestEvent& request) {
  std::shared_ptr<EscalationChannel> channel;
  {
    std::shared_lock lock(channels_mutex_);
    for (const auto& candidate : channels_) {
      if (candidate->is_available()) {
        channel = candidate;
        break;
      }
    }
  }
  if (!channel) return tl::unexpected(std::string(kNoEscalationChannel));
  const std::string short_id = escalation_short_id(short_id_counter_.fetch_add(1));
  PendingEscalation escalation{request.request_id,  short_id,
                               request.tool,        escalation_summary(request.input),
                               request.is_mutating, std::chrono::steady_clock::now()};
  {
    std::lock_guard lock(pending_mutex_);
    pending_[request.request_id] = PendingRecord{short_id, escalation.created_at};
  }
  {
    std::lock_guard lock(short_ids_mutex_);
    auto it = short_ids_.find(short_id);
    if (it == short_ids_.end()) {
      short_ids_.emplace(short_id, request.request_id);
    } else if (it->second != request.request_id) {
      log_line("WARN", "escalation short id collision; keeping the original mapping: short_id=" +
                           short_id + ", request_id=" + request.request_id);
    }
  }
  launcher_([channel, escalation = std::move(escalation)] {
    if (auto sent = channel->send_escalation(escalation); !sent) {
      log_line("WARN",
               "Escalation channel send failed \xE2\x80\x94 request will time out: channel=" +
                   channel->id() + ", error=" + sent.error());
    }
  });
  return {};
}

void EscalationManager::forget_short_id(const std::string& short_id,
                                        const std::string& request_id) {
  std::lock_guard lock(short_ids_mutex_);
  auto it = short_ids_.find(short_id);
  if (it != short_ids_.end() && it->second == request_id) short_ids_.erase(it);
}

void EscalationManager::on_request_terminated(const std::string& request_id) {
  std::optional<PendingRecord> record;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(request_id);
    if (it == pending_.end()) return;
    record = std::move(it->second);
    pending_.erase(it);
  }
  forget_short_id(record->short_id, request_id);
}

void EscalationManager::resolve(const std::string& request_id, ApprovalDecision decision) {
  std::optional<PendingRecord> record;
  {
    std::lock_guard lock(pending_mutex_);
    auto it = pending_.find(request_id);
    if (it != pending_.end()) {
      record = std::move(it->second);
      pending_.erase(it);
    }
  }
  if (!record) {
    log_line("WARN",
             "resolve called for unknown or already-resolved escalation: request_id=" + request_id);
    return;
  }
  forget_short_id(record->short_id, request_id);
  log_line("INFO",
           "Escalation resolved: decision=" + std::string(agent::approval_decision_name(decision)) +
               ", request_id=" + request_id);
  if (auto sent = broker_.respond(request_id, decision); !sent) {
    log_line("WARN", "Failed to deliver escalation resolution to broker: error=" + sent.error() +
                         ", request_id=" + request_id);
  }
}

void EscalationManager::resolve_by_short_id(const std::string& short_id,
                                            ApprovalDecision decision) {
  std::optional<std::string> request_id;
  {
    std::lock_guard lock(short_ids_mutex_);
    auto it = short_ids_.find(short_id);
    if (it != short_ids_.end()) request_id = it->second;
  }
  if (!request_id) {
    log_line("WARN", "resolve_by_short_id: no matching pending escalation: short_id=" + short_id);
    return;
  }
  resolve(*request_id, decision);
}

bool EscalationManager::resolve_most_recent(ApprovalDecision decision) {
  std::optional<std::string> request_id;
  {
    std::lock_guard lock(pending_mutex_);
    std::optional<std::chrono::steady_clock::time_point> latest;
    for (const auto& [id, record] : pending_) {
      if (!latest || record.created_at > *latest) {
        latest = record.created_at;
        request_id = id;
      }
    }
  }
  if (!request_id) return false;
  resolve(*request_id, decision);
  return true;
}

std::size_t EscalationManager::pending_count() const {
  std::lock_guard lock(pending_mutex_);
  return pending_.size();
}

bool EscalationManager::route_reply(std::string_view channel_id, std::string_view sender,
                                    std::string_view message) {
  // Only the recipient of the escalations can answer them.
  std::shared_ptr<EscalationChannel> channel;
  {
    std::shared_lock lock(channels_mutex_);
    for (const auto& candidate : channels_) {
      if (candidate->id() == channel_id) {
        channel = candidate;
        break;
      }
    }
  }
  if (!channel || !channel->is_recipient(sender)) return false;

  std::string text = core::trim(message);
  std::optional<std::string> short_id;
  // The tag is read in any letter case ("[ID:", "[id:"), its id too.
  if (const auto tag = core::ascii_lower(text).find("[id:"); tag != std::string::npos) {
    const auto close = text.find(']', tag + 4);
    if (close != std::string::npos) {
      const std::string inside = text.substr(tag + 4, close - tag - 4);
      const bool alnum = !inside.empty() && std::all_of(inside.begin(), inside.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      });
      if (inside.size() >= 4 && alnum) {
        short_id = core::ascii_lower(inside);
        // Every spelling of the tag is removed, whatever its letter case.
        const std::string lowered_tag = "[id:" + *short_id + "]";
        std::string rest;
        for (std::size_t i = 0; i < text.size();) {
          if (core::ascii_lower(std::string_view(text).substr(i, lowered_tag.size())) ==
              lowered_tag) {
            i += lowered_tag.size();
          } else {
            rest += text[i++];
          }
        }
        text = core::trim(rest);
      }
    }
  }
  const std::string word = core::ascii_upper(text);
  ApprovalDecision decision;
  if (word == "YES") {
    decision = ApprovalDecision::Approved;
  } else if (word == "NO") {
    decision = ApprovalDecision::Denied;
  } else {
    return false;
  }
  if (short_id) {
    resolve_by_short_id(*short_id, decision);
  } else if (!resolve_most_recent(decision)) {
    return false;
  }
  log_line("INFO", "iMessage routed as escalation reply: text=\"" +
                       core::truncate_scalars(std::string(message), 80) +
                       "\", decision=" + std::string(agent::approval_decision_name(decision)));
  return true;
}

std::shared_ptr<EscalationManager> escalation_manager() {
  static const std::shared_ptr<EscalationManager> manager = std::make_shared<EscalationManager>();
  return manager;
}

void register_default_escalation_channels() {
  static std::once_flag once;
  std::call_once(once, [] {
    escalation_manager()->register_channel_sync(std::make_shared<IMessageEscalationChannel>());
  });
}

}  // namespace zentova::app::tool_approval
