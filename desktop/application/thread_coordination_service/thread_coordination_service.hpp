#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/thread_coordination_service/coordination_model.hpp"
#include "desktop/domain/provider/entity/chat_message.hpp"
#include "desktop/infrastructure/conversations/conversation_repository.hpp"
#include "desktop/platform/event_sink.hpp"

// Background chats that a parent agent, voice control or a monitor creates, sends work to,
// watches, cancels and deletes. Every change of one chat is one guarded update transaction of
// the conversation store, so a cancel racing a finishing turn, or two sends, in one process or
// two, never overwrite each other: the loser sees the winner's record and refuses.
namespace zentova::app::thread_coordination {

inline constexpr const char* kConversationsChangedEvent =
    "thread-coordination:conversations-changed";

struct ThreadCoordinationRunRequest {
  std::string chat_id;
  std::string turn_id;
  std::string message;
  std::vector<domain::ChatMessage> history;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> working_dir;
  std::optional<std::string> system_prompt;
};

struct ThreadCoordinationRunResult {
  std::string response;
  std::string provider_id;
  std::string model_id;
};

using RunOutcome = Result<ThreadCoordinationRunResult, std::string>;

// Runs one turn to its end on the calling (blocking) thread.
class ThreadCoordinationRunner {
 public:
  virtual ~ThreadCoordinationRunner() = default;
  virtual RunOutcome run(ThreadCoordinationRunRequest request,
                         const core::CancellationToken& cancel) = 0;
};

// The execution request of a run: native or ACP, headless approval, the settings read afresh.
Result<agent_execution::ExecutionRequest, std::string> build_coordination_execution_request(
    const ThreadCoordinationRunRequest& request);

// Through the process-wide agent execution service, with the chat id as conversation id.
class CanonicalThreadCoordinationRunner final : public ThreadCoordinationRunner {
 public:
  RunOutcome run(ThreadCoordinationRunRequest request,
                 const core::CancellationToken& cancel) override;
};

struct PreparedThreadCoordinationTurn {
  std::string chat_id;
  std::string turn_id;
  ThreadCoordinationRunRequest request;
  bool wait_for_completion = false;
};

// The provider history of the stored messages: assistant tool calls are paired with their
// results, unanswered calls get an interruption result, orphan results are dropped.
std::vector<domain::ChatMessage> provider_history(
    const std::vector<domain::StoredMessage>& messages);

// The window shell's handle, stored once during start-up (later stores are ignored). Change
// events go out only while it is set, so the command line sends none.
void set_thread_coordination_app_handle(platform::EventSink* handle);
platform::EventSink* thread_coordination_app_handle();

class ThreadCoordinationService {
 public:
  struct Options {
    std::shared_ptr<ThreadCoordinationRunner> runner;  // default: the canonical runner
    // Where change events go; default: the process-wide handle slot.
    std::function<platform::EventSink*()> events;
    // Closes the conversation's outside-agent session on delete; nothing until that runtime
    // exists.
    std::function<void(const std::string& conversation_id)> close_acp_session;
  };

  explicit ThreadCoordinationService(infra::ConversationRepository conversations,
                                     Options options = {});

  Result<ThreadCoordinationChatSummary, std::string> create_chat(
      const ThreadCoordinationCreateChatInput& input) const;

  // Waits for the turn when asked to, else starts it on the blocking pool and answers the
  // running summary at once.
  Result<ThreadCoordinationChatSummary, std::string> send_message(
      const ThreadCoordinationSendMessageInput& input) const;
  Result<PreparedThreadCoordinationTurn, std::string> begin_turn(
      const ThreadCoordinationSendMessageInput& input) const;
  Result<ThreadCoordinationChatSummary, std::string> finish_turn(const std::string& chat_id,
                                                                 const std::string& turn_id,
                                                                 const RunOutcome& outcome) const;

  Result<domain::Conversation, std::string> load_coordination_conversation(
      const std::string& chat_id) const;
  Result<std::vector<ThreadCoordinationChatSummary>, std::string> list_chats() const;
  Result<ThreadCoordinationChat, std::string> read_chat(const std::string& chat_id) const;
  // Also tells the running turn to stop, so it calls no further tools.
  Result<ThreadCoordinationChatSummary, std::string> cancel_chat(const std::string& chat_id) const;
  Result<ThreadCoordinationDeleteResult, std::string> delete_chat(const std::string& chat_id) const;

  const infra::ConversationRepository& conversations() const { return conversations_; }

 private:
  void emit_change(const char* action, const std::string& chat_id) const;
  void run_in_background(PreparedThreadCoordinationTurn turn) const;

  infra::ConversationRepository conversations_;
  Options options_;
};

// The service over the data folder with the process's one canonical runner. It holds no state of
// its own (the store is the state), so every call may hand out a fresh handle.
ThreadCoordinationService thread_coordination_service();

// Pretty JSON (two spaces) of a result for agent tools, or the error text.
Result<std::string, std::string> json_tool_output(
    const Result<nlohmann::ordered_json, std::string>& result);

}  // namespace zentova::app::thread_coordination
