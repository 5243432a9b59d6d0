#include "desktop/commands/system/system_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "desktop/application/agent_execution/agent_execution_service.hpp"
#include "desktop/application/agent_execution/stop_hooks.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

namespace exec = app::agent_execution;
using testing::ElementsAre;
using testing::HasSubstr;

// Everything the stop touches, in the order it happened.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
};

struct JournalListener final : exec::AgentRuntimeEventListener {
  std::shared_ptr<Journal> journal;
  std::string name;
  JournalListener(std::shared_ptr<Journal> j, std::string n)
      : journal(std::move(j)), name(std::move(n)) {}
  void on_runtime_event(exec::AgentRuntimeEvent event, const core::CancellationToken&) override {
    const auto& stop = std::get<exec::runtime_event::StopRequested>(event);
    journal->add(name + ":" + stop.reason + ":" + stop.conversation_id.value_or("<none>"));
  }
};

struct JournalBroker final : exec::ApprovalBroker {
  std::shared_ptr<Journal> journal;
  explicit JournalBroker(std::shared_ptr<Journal> j) : journal(std::move(j)) {}
  void cancel_session(const std::string& id) override { journal->add("cancel_session:" + id); }
  void clear_session_tool_approvals(const std::string& id) override {
    journal->add("clear_session:" + id);
  }
  void cancel_all() override { journal->add("cancel_all"); }
  void clear_all_session_tool_approvals() override { journal->add("clear_all"); }
};

struct StopFixture : testing::Test {
  testsupport::TempDir dir;
  std::string log_path = (dir.path() / "zentova.log").string();
  testsupport::ScopedEnv log_env{"ZENTOVA_LOG_PATH", log_path};
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();

  StopFixture() { exec::set_approval_broker(std::make_shared<JournalBroker>(journal)); }
  ~StopFixture() override {
    exec::set_approval_broker(nullptr);
    exec::set_lifecycle_extension_manager(nullptr);
    exec::set_plugin_hook_listener_resolver(nullptr);
    infra::process_manager().reset();
    infra::process_manager().reset_for("c1");
  }
  std::string log() const { return testsupport::read_file(log_path); }
};

TEST_F(StopFixture, ConversationStopAnnouncesFirstWithoutTheConversation) {
  exec::set_lifecycle_extension_manager(std::make_shared<JournalListener>(journal, "lifecycle"));
  exec::set_plugin_hook_listener_resolver(
      [this]() -> Result<std::shared_ptr<exec::AgentRuntimeEventListener>, std::string> {
        return std::make_shared<JournalListener>(journal, "hooks");
      });
  stop_agent(std::string("c1"));
  ASSERT_EQ(journal->entries.size(), 4u);
  std::vector<std::string> announced(journal->entries.begin(), journal->entries.begin() + 2);
  std::sort(announced.begin(), announced.end());
  EXPECT_THAT(announced, ElementsAre("hooks:user:<none>", "lifecycle:user:<none>"));
  EXPECT_EQ(journal->entries[2], "cancel_session:c1");
  EXPECT_EQ(journal->entries[3], "clear_session:c1");
  EXPECT_TRUE(infra::process_manager().should_stop_for("c1"));
  EXPECT_THAT(log(), HasSubstr("[INFO] Stopping agent for conversation c1"));
  EXPECT_THAT(log(), HasSubstr("[INFO] Signal stop for conversation c1"));
}

TEST_F(StopFixture, GlobalStopWithoutHooksLogsTheDiscoveryFailure) {
  stop_agent(std::nullopt);
  EXPECT_THAT(journal->entries, ElementsAre("cancel_all", "clear_all"));
  EXPECT_TRUE(infra::process_manager().global_stop_flag());
  const auto text = log();
  EXPECT_THAT(text, HasSubstr("[WARN] Failed to discover plugin hooks for stop event: Extension "
                              "hooks are not available yet in this build."));
  EXPECT_THAT(text, HasSubstr("[INFO] Stopping all agents (global stop)..."));
  EXPECT_THAT(text, HasSubstr("[INFO] Signal stop received - stopping all processes"));
}

// A turn body that runs until its conversation is told to stop, the way the agent loop polls.
Result<std::string, std::string> polling_body(exec::NextGenTurnContext context,
                                              const core::CancellationToken& cancel) {
  auto should_stop = context.stop_check;
  if (context.request.message == "quick") return std::string("finished");
  while (!cancel.is_cancelled()) {
    if (should_stop()) return tl::unexpected(std::string("Agent stopped by user"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return tl::unexpected(std::string("cancelled"));
}

exec::ExecutionRequest turn(std::string id, std::string message) {
  exec::NextGenExecutionRequest request;
  request.conversation_id = std::move(id);
  request.message = std::move(message);
  return request;
}

// A global stop ends the turns that run at that moment; it must not end every later turn.
TEST_F(StopFixture, GlobalStopEndsRunningTurnsAndALaterTurnRunsToItsText) {
  exec::set_next_gen_turn_body(polling_body);
  exec::AgentExecutionService service;
  auto a = service.spawn_execute(turn("a", "long"));
  auto b = service.spawn_execute(turn("b", "long"));
  for (int i = 0; i < 1000 && service.list_active_conversation_turns().size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  stop_agent(std::nullopt);
  auto ended_a = a.wait_for(std::chrono::seconds(20));
  auto ended_b = b.wait_for(std::chrono::seconds(20));
  ASSERT_TRUE(ended_a && ended_b);
  EXPECT_EQ((*ended_a)->error(), "Agent stopped by user");
  EXPECT_EQ((*ended_b)->error(), "Agent stopped by user");

  EXPECT_TRUE(infra::process_manager().global_stop_flag());  // left for the command runners
  auto later = service.execute(turn("a", "quick"));
  exec::set_next_gen_turn_body(nullptr);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(*later, "finished");
}

TEST_F(StopFixture, CommandsThroughTheTable) {
  CommandTable table;
  register_system_commands(table);
  platform::ShellConfig config;
  config.windows = platform::default_window_configs();
  auto shell = platform::HeadlessShell::build(std::move(config), {.handle_signals = false});
  ASSERT_TRUE(shell);
  auto& app = (*shell)->app();
  auto listed = invoke_and_wait(table, app, "list_active_chat_turns", nlohmann::json::object());
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, "[]");
  auto bad = invoke_and_wait(table, app, "stop_agent", nlohmann::json{{"conversationId", 5}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "invalid args `conversationId` for command `stop_agent`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_TRUE(journal->entries.empty());
  auto empty_id = invoke_and_wait(table, app, "stop_agent", nlohmann::json{{"conversationId", ""}});
  ASSERT_TRUE(empty_id);
  EXPECT_EQ(*empty_id, "null");
  EXPECT_THAT(journal->entries, ElementsAre("cancel_session:", "clear_session:"));
  auto null_id =
      invoke_and_wait(table, app, "stop_agent", nlohmann::json{{"conversationId", nullptr}});
  ASSERT_TRUE(null_id);
  EXPECT_EQ(journal->entries.back(), "clear_all");
  infra::process_manager().reset_for("");
}

}  // namespace
}  // namespace zentova::commands
