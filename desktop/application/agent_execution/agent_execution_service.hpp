#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "core/log/trace_event.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/runtime/task.hpp"
#include "desktop/application/agent_execution/neighbours.hpp"
#include "desktop/application/agent_execution/runtime_approval.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/application/trace_runtime/trace_runtime.hpp"
#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"
#include "desktop/domain/remote_workspace/remote_workspace_target.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/platform/event_sink.hpp"

namespace zentova::platform {
class AppHandle;
class Window;
}  // namespace zentova::platform

// The single entry through which every agent turn runs: one turn per conversation at a time
// (the conversation turn lock), the engine chosen by the request's kind, the session run to its
// end on the calling thread, and "chat-turn-ended" sent to the windows when a turn is torn down
// without finishing.
//
// A turn is a blocking call. Callers on the event loop use spawn_execute(), which runs it on the
// blocking pool and hands back a TaskHandle; dropping a turn means cancelling its token (the
// handle's cancel()), never abandoning the thread.
namespace zentova::app::agent_execution {

using provider_registration_service::ProviderRegistrationRequest;
using trace_runtime::TraceExecutionMetadata;

enum class RuntimeEngineKind { Acp = 0, NextGen = 1 };

// "acp", "next_gen".
std::string_view runtime_engine_kind_label(RuntimeEngineKind kind);

// A turn on the built-in agent loop. Everything is owned by the request and moved into the
// session.
struct NextGenExecutionRequest {
  platform::AppHandle* app_handle = nullptr;  // outlives every turn when set
  std::shared_ptr<platform::Window> window;
  std::string conversation_id;
  std::string provider_id;
  std::string model_id;
  domain::EffectiveRuntimeConfigGraph runtime_config_graph;
  std::string message;
  std::vector<ChatMessage> history;
  ChatConfig chat_config;
  std::optional<std::vector<ImageData>> images;
  std::optional<ToolApprovalAgentConfig> tool_approval_agent;
  std::optional<TraceExecutionMetadata> trace_metadata;
  std::optional<ProviderRegistrationRequest> provider_registration;
  std::optional<domain::RemoteWorkspaceTarget> remote_workspace;
  std::optional<std::uint32_t> max_iterations;  // named on the turn's span only
  std::optional<std::chrono::duration<double>> approval_timeout;
  std::shared_ptr<ChatEventHandler> event_handler;
  std::shared_ptr<ToolApprovalPromptDispatcher> approval_dispatcher;
  bool source_scoped_tool_approval = false;
};

// A turn on an outside coding agent over ACP.
struct AcpExecutionRequest {
  AcpRunOptions run_options;
  std::shared_ptr<platform::Window> window;
  std::string conversation_id;
  std::string provider_id;
  std::string model_id;
  domain::EffectiveRuntimeConfigGraph runtime_config_graph;
  std::string message;
  std::vector<ChatMessage> history;
  std::optional<std::vector<ImageData>> images;
  std::optional<std::string> agent_name;
  std::optional<std::string> system_prompt;
  std::optional<std::string> working_dir;
  std::optional<TraceExecutionMetadata> trace_metadata;
  std::optional<std::uint32_t> max_iterations;
};

// The variant alone decides the engine.
using ExecutionRequest = std::variant<AcpExecutionRequest, NextGenExecutionRequest>;

const std::string& execution_request_conversation_id(const ExecutionRequest& request);
RuntimeEngineKind execution_request_kind(const ExecutionRequest& request);

// What a session's run came to. A run that returns after its token was cancelled is Abandoned
// whatever it answered: the agent loop's stop reads like a normal end.
struct SessionFinished {
  Result<std::string, std::string> result;
};
struct SessionAbandoned {};
using SessionOutcome = std::variant<SessionFinished, SessionAbandoned>;

class RuntimeSession {
 public:
  virtual ~RuntimeSession() = default;
  virtual RuntimeEngineKind kind() const = 0;
  virtual std::string_view conversation_id() const = 0;
  // Runs the turn to its end on the calling thread. `cancel` is the turn's token: the body
  // watches it and returns soon once it fires. May throw; execute() catches it.
  virtual Result<std::string, std::string> run(const core::CancellationToken& cancel) && = 0;
};

class RuntimeEngine {
 public:
  virtual ~RuntimeEngine() = default;
  virtual RuntimeEngineKind kind() const = 0;
  // The session of the request, or "Runtime engine '{engine}' cannot start '{request}' sessions"
  // for a request of the other kind.
  virtual Result<std::unique_ptr<RuntimeSession>, std::string> start_session(
      ExecutionRequest request) = 0;
};

// ---- the turn's tracing span ----

inline constexpr const char* kChatRequestSpan = "chat.request";

// The INFO-level span "chat.request" that a turn runs its agent inside, with the fields
// conversation_id, provider, model, max_iterations ("none" when absent) and images.
std::unique_ptr<core::TraceSpan> open_chat_request_span(std::string_view conversation_id,
                                                        std::string_view provider,
                                                        std::string_view model,
                                                        std::optional<std::uint32_t> max_iterations,
                                                        std::size_t image_count);

// ---- the native turn body ----

// What the native turn body receives: the request, the engine's logger copy and its approval
// handler factory. The body prepares and runs the agent loop turn and answers the final text or
// an error text; it watches `cancel` (the caller dropped the turn) and returns soon once it
// fires.
//
// `stop_check` is the turn's stop question for the agent loop: true once the conversation is
// told to stop, or once a global stop is signalled after the turn started. The caller clears an
// earlier stop mark of the conversation (reset_for) before it hands the turn over.
struct NextGenTurnContext {
  NextGenExecutionRequest request;
  core::Logger logger;
  std::shared_ptr<const NextGenApprovalHandlerFactory> approval_handler_factory;
  infra::StopCheck stop_check;
};

using NextGenTurnBody = std::function<Result<std::string, std::string>(
    NextGenTurnContext context, const core::CancellationToken& cancel)>;

inline constexpr const char* kNativeRuntimeNotAvailable =
    "The native agent runtime is not available yet in this build.";

// Installed by the native runtime session turn; without it a native turn answers
// kNativeRuntimeNotAvailable. An empty function removes it.
void set_next_gen_turn_body(NextGenTurnBody body);

class NextGenRuntimeSession final : public RuntimeSession {
 public:
  NextGenRuntimeSession(NextGenExecutionRequest request, core::Logger logger,
                        std::shared_ptr<const NextGenApprovalHandlerFactory> factory);
  RuntimeEngineKind kind() const override { return RuntimeEngineKind::NextGen; }
  std::string_view conversation_id() const override { return request_.conversation_id; }
  Result<std::string, std::string> run(const core::CancellationToken& cancel) && override;

 private:
  NextGenExecutionRequest request_;
  core::Logger logger_;
  std::shared_ptr<const NextGenApprovalHandlerFactory> factory_;
};

class AcpRuntimeSession final : public RuntimeSession {
 public:
  AcpRuntimeSession(AcpExecutionRequest request, core::Logger logger);
  RuntimeEngineKind kind() const override { return RuntimeEngineKind::Acp; }
  std::string_view conversation_id() const override { return request_.conversation_id; }
  // Answers kAcpRuntimeNotAvailable until the ACP session runtime exists.
  Result<std::string, std::string> run(const core::CancellationToken& cancel) && override;

 private:
  AcpExecutionRequest request_;
  core::Logger logger_;
};

class NextGenRuntimeEngine final : public RuntimeEngine {
 public:
  explicit NextGenRuntimeEngine(core::Logger logger, NextGenApprovalHandlerFactory factory =
                                                         default_next_gen_approval_handler_factory);
  RuntimeEngineKind kind() const override { return RuntimeEngineKind::NextGen; }
  Result<std::unique_ptr<RuntimeSession>, std::string> start_session(
      ExecutionRequest request) override;

 private:
  core::Logger logger_;
  std::shared_ptr<const NextGenApprovalHandlerFactory> factory_;
};

class AcpRuntimeEngine final : public RuntimeEngine {
 public:
  explicit AcpRuntimeEngine(core::Logger logger) : logger_(std::move(logger)) {}
  RuntimeEngineKind kind() const override { return RuntimeEngineKind::Acp; }
  Result<std::unique_ptr<RuntimeSession>, std::string> start_session(
      ExecutionRequest request) override;

 private:
  core::Logger logger_;
};

// ---- the conversation turn lock ----

class ConversationTurnLock;

// Proof that a turn holds the lock; releasing it (destruction) frees the conversation and, when
// the turn did not complete, reports the abnormal end. The bypass guard of an empty id holds
// nothing.
class TurnGuard {
 public:
  TurnGuard(TurnGuard&& other) noexcept;
  TurnGuard& operator=(TurnGuard&&) = delete;
  TurnGuard(const TurnGuard&) = delete;
  TurnGuard& operator=(const TurnGuard&) = delete;
  ~TurnGuard();

  void mark_completed() { completed_ = true; }
  const std::string& conversation_id() const { return conversation_id_; }
  bool is_bypass() const { return lock_ == nullptr; }

 private:
  friend class ConversationTurnLock;
  TurnGuard(std::string conversation_id, std::shared_ptr<ConversationTurnLock> lock)
      : conversation_id_(std::move(conversation_id)), lock_(std::move(lock)) {}

  std::string conversation_id_;
  std::shared_ptr<ConversationTurnLock> lock_;
  bool completed_ = false;
};

class ConversationTurnLock : public std::enable_shared_from_this<ConversationTurnLock> {
 public:
  using AbnormalEndCallback = std::function<void(const std::string& conversation_id)>;

  static std::shared_ptr<ConversationTurnLock> make(AbnormalEndCallback on_abnormal_end);

  // Never waits. An empty id (not trimmed) gets a bypass guard and a warning trace event; an id
  // that already holds the lock gets none. Ids are compared exactly.
  std::optional<TurnGuard> try_acquire(std::string_view conversation_id);
  std::vector<std::string> active_conversations() const;

 private:
  friend class TurnGuard;
  explicit ConversationTurnLock(AbnormalEndCallback on_abnormal_end)
      : on_abnormal_end_(std::move(on_abnormal_end)) {}
  void release(const std::string& conversation_id, bool completed);

  AbnormalEndCallback on_abnormal_end_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> active_;
};

// ---- the service ----

inline constexpr const char* kTurnAlreadyRunningCode = "zentova.turn_already_running";

// "A turn is already running for this conversation ({id}). Wait for it to finish or stop it
// before sending another message. [code=zentova.turn_already_running]".
std::string turn_already_running_error(std::string_view conversation_id);

// What execute() answers for a turn whose token was cancelled before it ended.
inline constexpr const char* kTurnAbandonedText = "The agent turn was stopped before it finished.";

// Broadcasts "chat-turn-ended" {"session_id": id, "reason": "abnormal"} to `handle`, or, when no
// handle is registered yet, emits the warning trace event that leaves the window to poll.
void emit_chat_turn_ended_abnormally(const std::string& conversation_id,
                                     platform::EventSink* handle);

// The window event target of abnormal turn ends, set once during application set-up.
void set_turn_event_app_handle(platform::EventSink* handle);
platform::EventSink* turn_event_app_handle();

class AgentExecutionService {
 public:
  // The engines default to the process's ACP and native engines; the handle source to
  // turn_event_app_handle().
  struct Options {
    std::shared_ptr<RuntimeEngine> acp_engine;
    std::shared_ptr<RuntimeEngine> native_engine;
    std::function<platform::EventSink*()> event_handle;
  };

  AgentExecutionService();
  explicit AgentExecutionService(Options options);

  // Runs one turn on the calling thread (a blocking worker, never an event-loop thread) and
  // answers the final assistant text or an error text. A second turn for a conversation that
  // has one running is refused at once. Exceptions of the turn are answered as text.
  Result<std::string, std::string> execute(ExecutionRequest request,
                                           const core::CancellationToken& cancel = {}) const;
  // The same on the blocking pool; cancelling the handle drops the turn.
  core::TaskHandle<Result<std::string, std::string>> spawn_execute(ExecutionRequest request) const;

  std::vector<std::string> list_active_conversation_turns() const;

 private:
  core::Logger logger_;
  std::shared_ptr<RuntimeEngine> acp_engine_;
  std::shared_ptr<RuntimeEngine> native_engine_;
  std::shared_ptr<ConversationTurnLock> turn_lock_;
};

// The process-wide service, created on first use.
AgentExecutionService& agent_execution_service();

}  // namespace zentova::app::agent_execution
