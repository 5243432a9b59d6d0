#include "desktop/infrastructure/agent_next_gen/acp_subagent/acp_subagent.hpp"

#include <unistd.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "core/log/logger.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/domain/provider_models/model_metadata.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"

namespace zentova::infra::agent_next_gen {

namespace ae = app::agent_execution;

std::string random_uuid_simple() {
  thread_local boost::uuids::random_generator generator;
  const boost::uuids::uuid id = generator();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (auto byte : id) {
    out.push_back(kHex[(byte >> 4) & 0xF]);
    out.push_back(kHex[byte & 0xF]);
  }
  return out;
}

void push_subagent_route(std::vector<agent::SubAgentModelRoute>& routes,
                         agent::SubAgentModelRoute route) {
  if (core::is_blank(route.provider_id) || core::is_blank(route.model_id)) return;
  for (const auto& existing : routes) {
    if (existing.provider_id == route.provider_id && existing.model_id == route.model_id) return;
  }
  routes.push_back(std::move(route));
}

std::optional<std::string> classify_subagent_route(std::string_view provider_id) {
  const std::string trimmed = core::trim(provider_id);
  if (trimmed.size() < 4 || !core::ascii_iequals(std::string_view(trimmed).substr(0, 4), "acp:")) {
    return std::nullopt;
  }
  std::string preset = core::trim(std::string_view(trimmed).substr(4));
  if (preset.empty()) return std::nullopt;
  return preset;
}

bool acp_runtime_binary_available(std::string_view command) {
  if (command.empty()) return false;
  auto executable = [](const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
  };
  if (command.find('/') != std::string_view::npos) {
    return executable(std::filesystem::path(std::string(command)));
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() &&
        executable(std::filesystem::path(std::string(dir)) / std::string(command))) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

void append_acp_subagent_routes(std::vector<agent::SubAgentModelRoute>& routes,
                                const AcpAvailabilityTest& available) {
  for (const auto& spec : domain::acp_runtime_specs()) {
    const std::string_view command = spec.default_command;
    const std::string_view binary = command.substr(0, command.find(' '));
    if (!available || !available(binary)) continue;

    std::string default_model(spec.default_model_id);
    std::vector<std::string> models;
    if (spec.preset == domain::AcpPreset::Codex) {
      const auto& catalog = domain::acp_codex_model_catalog();
      default_model = catalog.default_model_id;
      for (const auto& model : catalog.active_models) models.push_back(model.id);
    } else {
      for (auto id : spec.model_ids) models.emplace_back(id);
    }
    const std::string provider_id = "acp:" + std::string(spec.id);
    const std::string provider_name = std::string(spec.agent_name) + " (ACP)";
    const bool opencode = core::ascii_iequals(spec.id, "opencode");
    auto add = [&](const std::string& model) {
      agent::SubAgentModelRoute route{provider_id, provider_name, model, model,
                                      false,       true,          false, false};
      if (opencode) {
        const auto* metadata = domain::opencode_model_metadata(model);
        route.supports_vision = metadata != nullptr && metadata->supports_vision;
        route.is_free = domain::opencode_model_is_free(model);
      }
      push_subagent_route(routes, std::move(route));
    };
    add(default_model);
    for (const auto& model : models) add(model);
  }
}

AcpSubAgentLaunchContext build_acp_subagent_launch(const agent::SubAgentRequest& request,
                                                   std::string_view preset,
                                                   std::string_view model_id,
                                                   const AcpSubAgentParentContext& parent) {
  AcpSubAgentLaunchContext launch;
  launch.child_session_id =
      parent.parent_conversation_id + ":subagent:" + request.parent_tool_call_id;
  auto& options = launch.options;
  options.acp_agent_preset = std::string(preset);
  options.model_id = std::string(model_id);
  options.allowed_tools = request.approved_tools;
  options.tool_approval_agent = parent.approval_agent_config;
  options.aws_profile = parent.aws_profile;
  options.bedrock_region = parent.aws_region;
  options.approval.dispatcher = parent.approval_dispatcher;
  options.approval.approve_all = false;
  options.live_tab_runtime = true;
  options.show_thinking = parent.show_thinking;
  options.source_scoped_tool_approval = parent.source_scoped_approvals;
  return launch;
}

std::optional<std::string> managed_acp_subagent_label(std::string_view preset) {
  for (const auto& spec : domain::acp_runtime_specs()) {
    if (core::ascii_iequals(spec.id, preset)) return std::string(spec.agent_name);
  }
  return std::nullopt;
}

// ---- the ACP session runtime slot ----

namespace {

class StandInAcpSessionRuntime final : public AcpSessionRuntime {
 public:
  Result<std::string, std::string> run_acp_prompt(AcpPrompt,
                                                  const core::CancellationToken&) override {
    return tl::unexpected(std::string(kAcpSessionRuntimeNotAvailable));
  }
  void close_acp_tab_session(std::string_view) override {}
};

struct RuntimeSlot {
  std::mutex mutex;
  std::shared_ptr<AcpSessionRuntime> runtime;
};

RuntimeSlot& runtime_slot() {
  static auto* slot = new RuntimeSlot();
  return *slot;
}

}  // namespace

void set_acp_session_runtime(std::shared_ptr<AcpSessionRuntime> runtime) {
  auto& slot = runtime_slot();
  std::lock_guard lock(slot.mutex);
  slot.runtime = std::move(runtime);
}

std::shared_ptr<AcpSessionRuntime> acp_session_runtime() {
  auto& slot = runtime_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.runtime) slot.runtime = std::make_shared<StandInAcpSessionRuntime>();
  return slot.runtime;
}

// ---- stop watcher ----

namespace {
constexpr std::uint8_t kWatching = 0;
constexpr std::uint8_t kFinished = 1;
constexpr std::uint8_t kParentRunDropped = 2;
}  // namespace

// The state owns the timer and the timer's tick owns the state: the cycle keeps a released
// watcher ticking until it has done its last step, and is broken by finish() or release().
struct AcpSubAgentStopWatcher::State {
  std::atomic<std::uint8_t> state{kWatching};
  bool ended = false;  // touched by the tick only (ticks never overlap)
  std::string parent_conversation_id;
  std::string child_session_id;
  std::mutex mutex;
  std::shared_ptr<core::IntervalTask> task;

  // Drops the timer from another thread, so that the tick that asks returns first.
  void release() {
    std::shared_ptr<core::IntervalTask> timer;
    {
      std::lock_guard lock(mutex);
      timer = std::move(task);
    }
    if (timer) {
      core::Runtime::global().post_blocking(
          [timer = std::move(timer)]() mutable { timer.reset(); });
    }
  }

  void tick() {
    const auto current = state.load();
    if (current == kFinished) {
      release();
      return;
    }
    if (ended) {
      if (current == kParentRunDropped) release();
      return;
    }
    if (current == kParentRunDropped) {
      ended = true;
      propagate_stop(child_session_id, "parent run dropped");
      release();
      return;
    }
    if (process_manager().should_stop_for(parent_conversation_id)) {
      ended = true;
      propagate_stop(child_session_id, "parent conversation stopped");
    }
  }
};

AcpSubAgentStopWatcher AcpSubAgentStopWatcher::spawn(std::string parent_conversation_id,
                                                     std::string child_session_id,
                                                     std::chrono::milliseconds period) {
  auto state = std::make_shared<State>();
  state->parent_conversation_id = std::move(parent_conversation_id);
  state->child_session_id = std::move(child_session_id);
  auto timer = std::make_shared<core::IntervalTask>(
      period, [state](const core::CancellationToken&) { state->tick(); });
  {
    std::lock_guard lock(state->mutex);
    state->task = std::move(timer);
  }
  return AcpSubAgentStopWatcher(std::move(state));
}

AcpSubAgentStopWatcher::AcpSubAgentStopWatcher(AcpSubAgentStopWatcher&& other) noexcept
    : state_(std::move(other.state_)) {}

void AcpSubAgentStopWatcher::finish() && {
  auto state = std::move(state_);
  if (!state) return;
  state->state.exchange(kFinished);
  std::shared_ptr<core::IntervalTask> timer;
  {
    std::lock_guard lock(state->mutex);
    timer = std::move(state->task);
  }
  if (timer) timer->stop();
}

AcpSubAgentStopWatcher::~AcpSubAgentStopWatcher() {
  if (!state_) return;
  std::uint8_t expected = kWatching;
  state_->state.compare_exchange_strong(expected, kParentRunDropped);
}

void AcpSubAgentStopWatcher::propagate_stop(std::string_view child_session_id,
                                            std::string_view reason) {
  core::Logger().record("INFO", "ACP subagent stop propagation: child_conversation_id=" +
                                    std::string(child_session_id) +
                                    ", reason=" + std::string(reason));
  process_manager().signal_stop_for(child_session_id);
  acp_session_runtime()->close_acp_tab_session(child_session_id);
}

}  // namespace zentova::infra::agent_next_gen
