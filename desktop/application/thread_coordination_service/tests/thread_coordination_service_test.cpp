#include "desktop/application/thread_coordination_service/thread_coordination_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "core/fs/atomic_write.hpp"
#include "core/process/process.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::thread_coordination {
namespace {

using nlohmann::json;
using Status = ThreadCoordinationStatus;

// Answers each run with the next scripted outcome; `gate` holds runs until released.
class ScriptedRunner final : public ThreadCoordinationRunner {
 public:
  std::vector<RunOutcome> outcomes;
  std::vector<ThreadCoordinationRunRequest> requests;
  bool hold = false;

  RunOutcome run(ThreadCoordinationRunRequest request, const core::CancellationToken&) override {
    std::unique_lock lock(mutex_);
    requests.push_back(request);
    started_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold; });
    auto out = outcomes.at(next_++);
    return out;
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold = false;
    cv_.notify_all();
  }
  void wait_started() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return started_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::size_t next_ = 0;
  bool started_ = false;
};

struct ServiceFixture : testing::Test {
  testsupport::TempHome home;
  std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
  platform::RecordingEventSink events;
  infra::ConversationRepository repo{home.data_dir()};
  ThreadCoordinationService service{repo, {runner, [this] { return &events; }, nullptr}};

  void write_settings(const json& settings) {
    std::filesystem::create_directories(home.data_dir() / "v1");
    ASSERT_TRUE(
        core::atomic_write(home.data_dir() / "v1" / "app_settings.json", settings.dump(), 0600));
  }
  std::string create(ThreadCoordinationCreateChatInput input = {}) {
    auto made = service.create_chat(input);
    EXPECT_TRUE(made) << made.error();
    return made ? made->chat_id : std::string();
  }
  ThreadCoordinationSendMessageInput send_input(const std::string& id, bool wait = true) {
    ThreadCoordinationSendMessageInput in;
    in.chat_id = id;
    in.message = "  do it  ";
    in.wait_for_completion = wait;
    return in;
  }
  std::vector<json> changes() const { return events.payloads_of(kConversationsChangedEvent); }
};

TEST_F(ServiceFixture, DefaultModelTable) {
  write_settings({{"bedrockModelId", " b-model "}, {"kimiModelId", "k"}});
  struct Case {
    const char* provider;
    const char* model;
  };
  const std::vector<Case> cases = {
      {"openai-compatible:local", "local-model"},
      {"apple-foundation-models", "apple-system-language-model"},
      {"Kimi", "b-model"},  // case-sensitive: the default branch
      {"kimi", "k"},
      {"openai", "coordination-model"},
      {"bedrock", "b-model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provider);
    ThreadCoordinationCreateChatInput input;
    input.provider_id = c.provider;
    auto made = service.create_chat(input);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->model_id, c.model);
    EXPECT_EQ(made->provider_id, c.provider);
  }
  ThreadCoordinationCreateChatInput codex;
  codex.provider_id = " codex-agent ";
  auto acp = service.create_chat(codex);
  ASSERT_TRUE(acp);
  EXPECT_EQ(acp->provider_id, "codex-agent");
  EXPECT_EQ(acp->model_id, domain::acp_codex_model_catalog().default_model_id);

  auto none = service.create_chat({});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->provider_id, "bedrock");
  EXPECT_EQ(none->title, "Coordinated chat");
  EXPECT_TRUE(none->chat_id.starts_with("coordination:"));
  EXPECT_EQ(none->chat_id.size(), std::string("coordination:").size() + 36);
}

TEST_F(ServiceFixture, RejectedWorktreeOrTargetStoresNothing) {
  ThreadCoordinationCreateChatInput both;
  both.worktree = ThreadCoordinationWorktreeMetadata{" ", "", {}, {}, WorktreeStatus::Ready, {}};
  both.workspace_target = ThreadCoordinationWorkspaceTarget{" "};
  EXPECT_EQ(service.create_chat(both).error(), "worktree.repositoryRoot is required");
  ThreadCoordinationCreateChatInput target;
  target.workspace_target = ThreadCoordinationWorkspaceTarget{"  "};
  EXPECT_EQ(service.create_chat(target).error(), "workspaceTarget.path is required");
  EXPECT_TRUE(service.list_chats()->empty());
  EXPECT_TRUE(changes().empty());

  ThreadCoordinationCreateChatInput worktree;
  worktree.worktree =
      ThreadCoordinationWorktreeMetadata{"/repo", " /repo/wt ", " ", {}, WorktreeStatus::Ready, {}};
  const auto id = create(worktree);
  const auto stored = repo.load_conversation(id);
  EXPECT_EQ((*stored->metadata)["workspaceTarget"],
            (json{{"kind", "local"}, {"path", "/repo/wt"}}));
  EXPECT_EQ((*stored->metadata)["worktree"]["branch"], nullptr);
}

TEST_F(ServiceFixture, ParentMetadataIsInheritedWithoutWorktreeOrPin) {
  domain::Conversation parent;
  parent.id = "window-chat";
  parent.title = "p";
  parent.model_id = "m";
  parent.created_at = parent.updated_at = "2026-01-01T00:00:00Z";
  parent.metadata = json{{"projectId", "project:x"},
                         {"pinned", true},
                         {"tags", {"a"}},
                         {"worktree", {{"path", "/w"}}},
                         {"workspaceTarget", {{"kind", "local"}}},
                         {"custom", 1}};
  ASSERT_TRUE(repo.save_conversation(parent));
  ThreadCoordinationCreateChatInput input;
  input.parent_chat_id = "window-chat";
  const auto id = create(input);
  const auto meta = *repo.load_conversation(id)->metadata;
  EXPECT_EQ(meta["projectId"], "project:x");
  EXPECT_EQ(meta["custom"], 1);
  EXPECT_EQ(meta["pinned"], false);
  EXPECT_EQ(meta["tags"], json::array());
  EXPECT_FALSE(meta.contains("worktree"));
  EXPECT_FALSE(meta.contains("workspaceTarget"));
  EXPECT_EQ(meta["conversationId"], id);
  // A normal window chat is never listed and cannot be driven.
  EXPECT_EQ(service.read_chat("window-chat").error(),
            "Conversation 'window-chat' is not a coordination chat.");
  ASSERT_EQ(service.list_chats()->size(), 1u);
}

TEST_F(ServiceFixture, WaitedTurnCompletesAndRefusals) {
  runner->outcomes = {ThreadCoordinationRunResult{"answer", "openai", "gpt-x"},
                      tl::unexpected(std::string("provider down"))};
  const auto id = create();
  EXPECT_EQ(service
                .send_message([&] {
                  auto in = send_input(id);
                  in.message = "   ";
                  return in;
                }())
                .error(),
            "coordination_send_message requires a non-empty message.");
  auto done = service.send_message(send_input(id));
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->status, Status::Completed);
  EXPECT_EQ(done->last_response, "answer");
  EXPECT_EQ(done->turn_count, 1u);
  EXPECT_EQ(done->provider_id, "openai");
  EXPECT_EQ(done->model_id, "gpt-x");
  EXPECT_EQ(runner->requests.at(0).message, "do it");
  EXPECT_TRUE(runner->requests.at(0).turn_id.starts_with("turn:"));

  auto failed = service.send_message(send_input(id));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, Status::Failed);
  EXPECT_EQ(failed->last_error, "provider down");
  EXPECT_EQ(failed->turn_count, 1u);
  // The second turn ran on what the first stored.
  EXPECT_EQ(runner->requests.at(1).provider_id, "openai");
  EXPECT_EQ(runner->requests.at(1).history.size(), 2u);

  auto chat = service.read_chat(id);
  ASSERT_EQ(chat->messages.size(), 4u);
  EXPECT_EQ(chat->messages[3].content, "Coordination chat failed: provider down");
  EXPECT_EQ(repo.load_conversation(id)->messages[3].content_type, "error");
  std::vector<std::string> actions;
  for (const auto& p : changes()) actions.push_back(p["action"]);
  EXPECT_THAT(actions, testing::ElementsAre("created", "updated", "updated", "updated", "updated"));
}

TEST_F(ServiceFixture, CancelWhileRunningDropsTheLateResultAndStopsTheTurn) {
  runner->outcomes = {ThreadCoordinationRunResult{"late", "p", "m"}};
  runner->hold = true;
  const auto id = create();
  auto started = service.send_message(send_input(id, /*wait=*/false));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, Status::Running);
  ASSERT_TRUE(started->active_turn_id);
  runner->wait_started();
  EXPECT_EQ(service.send_message(send_input(id)).error(),
            "Coordination chat '" + id + "' is already running.");

  auto stop_check = infra::process_manager().make_turn_stop_check(id);
  auto cancelled = service.cancel_chat(id);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, Status::Cancelled);
  EXPECT_EQ(cancelled->last_error, "Cancelled by parent agent.");
  EXPECT_TRUE(stop_check());  // the running turn is told to stop
  EXPECT_EQ(service.cancel_chat(id).error(),
            "Coordination chat '" + id + "' is not running and cannot be cancelled.");

  runner->release();
  // The late finish is dropped: status stays cancelled, no reply stored.
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (runner->requests.size() == 1) break;
  }
  auto finished = service.finish_turn(id, *started->active_turn_id,
                                      ThreadCoordinationRunResult{"late", "p", "m"});
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->status, Status::Cancelled);
  auto chat = service.read_chat(id);
  ASSERT_EQ(chat->messages.size(), 2u);
  EXPECT_EQ(chat->messages[1].content, "Coordination chat cancelled by the parent agent.");
  EXPECT_EQ(
      service.send_message(send_input(id)).error(),
      "Coordination chat '" + id + "' is cancelled. Create another chat before sending more work.");
}

TEST_F(ServiceFixture, ListOrderArchivedAndDelete) {
  const auto a = create();
  const auto b = create();
  ASSERT_TRUE(repo.update_conversation(a, [](auto& c) { c.updated_at = "2026-01-10T00:00:00Z"; }));
  ASSERT_TRUE(repo.update_conversation(b, [](auto& c) { c.updated_at = "2026-01-02T00:00:00Z"; }));
  auto list = service.list_chats();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].chat_id, a);
  ASSERT_TRUE(repo.set_conversation_lifecycle(a, domain::ConversationLifecycle::Archived,
                                              std::string("2026-01-11T00:00:00Z")));
  EXPECT_EQ(service.list_chats()->size(), 1u);
  EXPECT_TRUE(service.read_chat(a));

  auto deleted = service.delete_chat(a);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(json(deleted->to_json()), (json{{"chatId", a}, {"deleted", true}}));
  EXPECT_EQ(service.read_chat(a).error(), "Not found: Conversation not found: " + a);
  const auto before = changes().size();
  EXPECT_EQ(service.delete_chat(a).error(), "Not found: Conversation not found: " + a);
  EXPECT_EQ(changes().size(), before);
  EXPECT_EQ(service.read_chat(" " + b).error(), "Not found: Conversation not found:  " + b);
}

TEST_F(ServiceFixture, StoredRecordAsTheDatabaseHoldsIt) {
  const auto id = create();
  ASSERT_TRUE(repo.update_conversation(id, [](auto& c) {
    (*c.metadata)["coordination"] = "garbage";  // unreadable: an idle coordination chat
  }));
  auto summary = service.list_chats();
  ASSERT_EQ(summary->size(), 1u);
  EXPECT_EQ((*summary)[0].status, Status::Idle);

  core::ProcessSpec spec;
  spec.program = "sqlite3";
  spec.args = {(home.data_dir() / "conversations.db").string(),
               "SELECT json_extract(metadata_json, '$.coordination') FROM conversations"};
  auto out = core::run_process(spec);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->stdout_text, "garbage\n");
}

}  // namespace
}  // namespace zentova::app::thread_coordination
