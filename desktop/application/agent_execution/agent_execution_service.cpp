#include "desktop/application/agent_execution/agent_execution_service.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/log/trace_event.hpp"
#include "core/runtime/runtime.hpp"
#include "desktop/domain/events/window_events.hpp"

namespace zentova::app::agent_execution {
namespace {

constexpr const char* kTraceTarget = "zentova::agent_execution";

struct TurnBodySlot {
  std::mutex mutex;
  std::shared_ptr<const NextGenTurnBody> body;
};

TurnBodySlot& turn_body_slot() {
  static auto* slot = new TurnBodySlot();
  return *slot;
}

std::atomic<platform::EventSink*>& app_handle_slot() {
  static std::atomic<platform::EventSink*> slot{nullptr};
  return slot;
}

std::string engine_mismatch(RuntimeEngineKind engine, RuntimeEngineKind request) {
  return fmt::format("Runtime engine '{}' cannot start '{}' sessions",
                     runtime_engine_kind_label(engine), runtime_engine_kind_label(request));
}

}  // namespace

std::string_view runtime_engine_kind_label(RuntimeEngineKind kind) {
  return kind == RuntimeEngineKind::Acp ? "acp" : "next_gen";
}

const std::string& execution_request_conversation_id(const ExecutionRequest& request) {
  return std::visit([](const auto& r) -> const std::string& { return r.conversation_id; }, request);
}

RuntimeEngineKind execution_request_kind(const ExecutionRequest& request) {
  return std::holds_alternative<AcpExecutionRequest>(request) ? RuntimeEngineKind::Acp
                                                              : RuntimeEngineKind::NextGen;
}

std::unique_ptr<core::TraceSpan> open_chat_request_span(std::string_view conversation_id,
                                                        std::string_view provider,
                                                        std::string_view model,
                                                        std::optional<std::uint32_t> max_iterations,
                                                        std::size_t image_count) {
  return std::make_unique<core::TraceSpan>(
      kChatRequestSpan,
      std::vector<core::TraceField>{
          {"conversation_id", std::string(conversation_id)},
          {"provider", std::string(provider)},
          {"model", std::string(model)},
          {"max_iterations", max_iterations ? std::to_string(*max_iterations) : "none"},
          {"images", std::to_string(image_count)}},
      core::TracingLevel::Info);
}

// ---- sessions and engines ----

void set_next_gen_turn_body(NextGenTurnBody body) {
  auto shared = body ? std::make_shared<const NextGenTurnBody>(std::move(body)) : nullptr;
  auto& slot = turn_body_slot();
  std::lock_guard lock(slot.mutex);
  slot.body = std::move(shared);
}

NextGenRuntimeSession::NextGenRuntimeSession(
    NextGenExecutionRequest request, core::Logger logger,
    std::shared_ptr<const NextGenApprovalHandlerFactory> factory)
    : request_(std::move(request)), logger_(std::move(logger)), factory_(std::move(factory)) {}

Result<std::string, std::string> NextGenRuntimeSession::run(
    const core::CancellationToken& cancel) && {
  std::shared_ptr<const NextGenTurnBody> body;
  {
    auto& slot = turn_body_slot();
    std::lock_guard lock(slot.mutex);
    body = slot.body;
  }
  if (!body) return tl::unexpected(std::string(kNativeRuntimeNotAvailable));
  auto stop_check = infra::process_manager().make_turn_stop_check(request_.conversation_id);
  return (*body)(NextGenTurnContext{std::move(request_), std::move(logger_), std::move(factory_),
                                    std::move(stop_check)},
                 cancel);
}

AcpRuntimeSession::AcpRuntimeSession(AcpExecutionRequest request, core::Logger logger)
    : request_(std::move(request)), logger_(std::move(logger)) {}

Result<std::string, std::string> AcpRuntimeSession::run(const core::CancellationToken&) && {
  return tl::unexpected(std::string(kAcpRuntimeNotAvailable));
}

NextGenRuntimeEngine::NextGenRuntimeEngine(core::Logger logger,
                                           NextGenApprovalHandlerFactory factory)
    : logger_(std::move(logger)),
      factory_(std::make_shared<const NextGenApprovalHandlerFactory>(std::move(factory))) {}

Result<std::unique_ptr<RuntimeSession>, std::string> NextGenRuntimeEngine::start_session(
    ExecutionRequest request) {
  auto* native = std::get_if<NextGenExecutionRequest>(&request);
  if (native == nullptr) {
    return tl::unexpected(engine_mismatch(RuntimeEngineKind::NextGen, RuntimeEngineKind::Acp));
  }
  return std::unique_ptr<RuntimeSession>(
      std::make_unique<NextGenRuntimeSession>(std::move(*native), logger_, factory_));
}

Result<std::unique_ptr<RuntimeSession>, std::string> AcpRuntimeEngine::start_session(
    ExecutionRequest request) {
  auto* acp = std::get_if<AcpExecutionRequest>(&request);
  if (acp == nullptr) {
    return tl::unexpected(engine_mismatch(RuntimeEngineKind::Acp, RuntimeEngineKind::NextGen));
  }
  return std::unique_ptr<RuntimeSession>(
      std::make_unique<AcpRuntimeSession>(std::move(*acp), logger_));
}

// ---- turn lock ----

TurnGuard::TurnGuard(TurnGuard&& other) noexcept
    : conversation_id_(std::move(other.conversation_id_)),
      lock_(std::move(other.lock_)),
      completed_(other.completed_) {
  other.lock_ = nullptr;
}

TurnGuard::~TurnGuard() {
  if (lock_) lock_->release(conversation_id_, completed_);
}

std::shared_ptr<ConversationTurnLock> ConversationTurnLock::make(AbnormalEndCallback callback) {
  return std::shared_ptr<ConversationTurnLock>(new ConversationTurnLock(std::move(callback)));
}

std::optional<TurnGuard> ConversationTurnLock::try_acquire(std::string_view conversation_id) {
  if (conversation_id.empty()) {
    core::trace_warn(kTraceTarget, "conversation turn lock bypassed for empty conversation id");
    return TurnGuard(std::string(), nullptr);
  }
  {
    std::lock_guard lock(mutex_);
    if (active_.find(conversation_id) != active_.end()) return std::nullopt;
    active_.insert(std::string(conversation_id));
  }
  return TurnGuard(std::string(conversation_id), shared_from_this());
}

std::vector<std::string> ConversationTurnLock::active_conversations() const {
  std::lock_guard lock(mutex_);
  return {active_.begin(), active_.end()};
}

void ConversationTurnLock::release(const std::string& conversation_id, bool completed) {
  {
    std::lock_guard lock(mutex_);
    auto it = active_.find(conversation_id);
    if (it != active_.end()) active_.erase(it);
  }
  if (!completed && on_abnormal_end_) {
    try {
      on_abnormal_end_(conversation_id);
    } catch (...) {
      // A failed report of the end changes nothing for the lock.
    }
  }
}

// ---- abnormal end ----

void set_turn_event_app_handle(platform::EventSink* handle) { app_handle_slot().store(handle); }

platform::EventSink* turn_event_app_handle() { return app_handle_slot().load(); }

void emit_chat_turn_ended_abnormally(const std::string& conversation_id,
                                     platform::EventSink* handle) {
  if (handle == nullptr) {
    core::trace_warn(kTraceTarget,
                     "abnormal turn teardown before AppHandle registration; relying on pull "
                     "reconciliation",
                     {{"conversation_id", conversation_id}});
    return;
  }
  try {
    namespace ev = domain::events;
    handle->emit(
        ev::kChatTurnEnded,
        nlohmann::json::parse(ev::to_json(ev::ChatTurnEndedEvent{conversation_id}).dump()));
  } catch (...) {
    // An emit failure is ignored: the window also reconciles by polling.
  }
}

std::string turn_already_running_error(std::string_view conversation_id) {
  return fmt::format(
      "A turn is already running for this conversation ({}). Wait for it to finish or stop it "
      "before sending another message. [code={}]",
      conversation_id, kTurnAlreadyRunningCode);
}

// ---- service ----

AgentExecutionService::AgentExecutionService() : AgentExecutionService(Options{}) {}

AgentExecutionService::AgentExecutionService(Options options)
    : acp_engine_(options.acp_engine ? std::move(options.acp_engine)
                                     : std::make_shared<AcpRuntimeEngine>(logger_)),
      native_engine_(options.native_engine ? std::move(options.native_engine)
                                           : std::make_shared<NextGenRuntimeEngine>(logger_)) {
  auto source = options.event_handle ? std::move(options.event_handle)
                                     : std::function<platform::EventSink*()>(turn_event_app_handle);
  turn_lock_ = ConversationTurnLock::make(
      [source](const std::string& id) { emit_chat_turn_ended_abnormally(id, source()); });
}

Result<std::string, std::string> AgentExecutionService::execute(
    ExecutionRequest request, const core::CancellationToken& cancel) const {
  const std::string conversation_id = execution_request_conversation_id(request);
  auto guard = turn_lock_->try_acquire(conversation_id);
  if (!guard) {
    logger_.record("WARN",
                   "Rejected concurrent agent turn: a turn is already running for conversation " +
                       conversation_id);
    return tl::unexpected(turn_already_running_error(conversation_id));
  }
  const auto& engine =
      std::holds_alternative<AcpExecutionRequest>(request) ? acp_engine_ : native_engine_;
  try {
    auto session = engine->start_session(std::move(request));
    if (!session) {
      guard->mark_completed();
      return tl::unexpected(std::move(session.error()));
    }
    auto result = std::move(**session).run(cancel);
    if (cancel.is_cancelled()) return tl::unexpected(std::string(kTurnAbandonedText));
    guard->mark_completed();
    return result;
  } catch (const std::exception& error) {
    return tl::unexpected(std::string("Agent turn failed: ") + error.what());
  } catch (...) {
    return tl::unexpected(std::string("Agent turn failed: unknown error"));
  }
}

core::TaskHandle<Result<std::string, std::string>> AgentExecutionService::spawn_execute(
    ExecutionRequest request) const {
  auto shared = std::make_shared<ExecutionRequest>(std::move(request));
  return core::Runtime::global().spawn_blocking(
      [this, shared](const core::CancellationToken& token) {
        return execute(std::move(*shared), token);
      });
}

std::vector<std::string> AgentExecutionService::list_active_conversation_turns() const {
  return turn_lock_->active_conversations();
}

AgentExecutionService& agent_execution_service() {
  static auto* service = new AgentExecutionService();
  return *service;
}

}  // namespace zentova::app::agent_execution
