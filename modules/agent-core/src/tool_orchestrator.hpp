#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "modules/agent-core/src/agent_records.hpp"
#include "modules/agent-core/src/tools/registry/tool_types.hpp"

namespace zentova::agent {

enum class ApprovalDecision { Approved, ApprovedForSession, Denied, Abort };

std::string_view approval_decision_name(ApprovalDecision decision);

// What a remembered decision is keyed by: {"tool_name":...,"is_mutating":...} written compactly.
struct ToolApprovalKey {
  std::string tool_name;
  bool is_mutating = false;

  bool operator==(const ToolApprovalKey&) const = default;
};

void to_json(nlohmann::ordered_json& out, const ToolApprovalKey& key);
void to_json(nlohmann::json& out, const ToolApprovalKey& key);

// Decisions remembered for a session, keyed by the compact JSON text of any key that can be
// written as JSON. A key that cannot be written is treated as never stored.
class ApprovalStore {
 public:
  template <class Key>
  std::optional<ApprovalDecision> get(const Key& key) const {
    auto text = key_text(key);
    if (!text) return std::nullopt;
    auto it = decisions_.find(*text);
    if (it == decisions_.end()) return std::nullopt;
    return it->second;
  }

  template <class Key>
  void put(Key key, ApprovalDecision decision) {
    if (auto text = key_text(key)) decisions_.insert_or_assign(std::move(*text), decision);
  }

  std::size_t size() const { return decisions_.size(); }

  template <class Key>
  static std::optional<std::string> key_text(const Key& key) {
    try {
      return nlohmann::ordered_json(key).dump();
    } catch (const nlohmann::json::exception&) {
      return std::nullopt;
    }
  }

 private:
  std::unordered_map<std::string, ApprovalDecision> decisions_;
};

struct ApprovalRequest {
  std::string tool_call_id;
  std::string tool_name;
  std::optional<std::string> note;  // left absent by the orchestrator
  nlohmann::json input;
  bool is_mutating = false;

  bool operator==(const ApprovalRequest&) const = default;
};

// The orchestrator's rule for calls nothing else approved.
enum class ApprovalPromptPolicy { Never, MutatingOnly, Always };

// The agent builder's approval mode: 0 never prompts, 1 prompts for mutating tools, 2 always
// prompts; any other value prompts always.
ApprovalPromptPolicy approval_prompt_policy_from_mode(std::uint8_t mode);

// Why the orchestrator approved on its own; handlers may index tables by the position.
enum class AutoApprovalReason {
  SessionCache,
  SilentTool,
  NeverPromptPolicy,
  NonMutatingTool,
  Allowlist,
};

// The handler's first opinion: a final decision, Ask (put the call to the user; the
// orchestrator's own automatic approvals still apply) or NoOpinion (the orchestrator decides
// alone, the approved-tool list included).
enum class PreflightOutcome { Approved, ApprovedForSession, Denied, Abort, Ask, NoOpinion };

PreflightOutcome preflight_from_decision(ApprovalDecision decision);

// Plugs the app's approval user interface into a run. Shared with the loop and called from
// several tool calls; implementations guard their own state.
class ApprovalHandler {
 public:
  virtual ~ApprovalHandler() = default;
  virtual PreflightOutcome preflight_decision(const ApprovalRequest& request) = 0;
  // True when the call must be put to the user whatever the store, flags or policy say.
  virtual bool requires_explicit_approval(const ApprovalRequest& request) = 0;
  // Called once for every approval the orchestrator grants on its own.
  virtual void on_auto_approval(const ApprovalRequest& request, AutoApprovalReason reason) = 0;
  // Blocks until whoever approves answers. The loop calls it for a Prompt plan; when `cancel`
  // fires (the run is dropped) the handler gives up and answers Abort.
  virtual ApprovalDecision request_approval(ApprovalRequest request,
                                            const core::CancellationToken& cancel) = 0;
};

// Either a decision reached without the user, or the request to put to the handler.
class ApprovalPlan {
 public:
  static ApprovalPlan decided(ApprovalDecision decision) { return ApprovalPlan(decision); }
  static ApprovalPlan prompt(ApprovalRequest request) { return ApprovalPlan(std::move(request)); }

  bool is_decided() const { return std::holds_alternative<ApprovalDecision>(value_); }
  bool is_prompt() const { return !is_decided(); }
  ApprovalDecision decision() const { return std::get<ApprovalDecision>(value_); }
  const ApprovalRequest& request() const { return std::get<ApprovalRequest>(value_); }
  ApprovalRequest take_request() && { return std::get<ApprovalRequest>(std::move(value_)); }

  bool operator==(const ApprovalPlan&) const = default;

 private:
  explicit ApprovalPlan(ApprovalDecision decision) : value_(decision) {}
  explicit ApprovalPlan(ApprovalRequest request) : value_(std::move(request)) {}

  std::variant<ApprovalDecision, ApprovalRequest> value_;
};

// Decides, per tool call, whether it may run. Owned by one agent and used by one loop at a time;
// its session approvals last as long as it does.
class ToolOrchestrator {
 public:
  explicit ToolOrchestrator(ApprovalPromptPolicy policy = ApprovalPromptPolicy::MutatingOnly)
      : prompt_policy_(policy) {}

  ApprovalPlan plan_approval(const ToolSpec& spec, const AgentToolCall& call,
                             const std::vector<std::string>& approved_tools,
                             ApprovalHandler& handler);

  // Remembers ApprovedForSession; any other answer is not stored.
  void record_prompt_decision(const ToolSpec& spec, ApprovalDecision decision);

  ApprovalPromptPolicy prompt_policy() const { return prompt_policy_; }
  const ApprovalStore& approvals() const { return approvals_; }

 private:
  ApprovalStore approvals_;
  ApprovalPromptPolicy prompt_policy_;
};

}  // namespace zentova::agent
