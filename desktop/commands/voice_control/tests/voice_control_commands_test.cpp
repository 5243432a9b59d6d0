#include "desktop/commands/voice_control/voice_control_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/application/thread_coordination_service/thread_coordination_service.hpp"
#include "desktop/commands/voice_control/voice_control_gate.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/platform/headless_shell.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;

class VoiceControlCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_voice_control_commands(table);
    auto built = platform::HeadlessShell::build(platform::ShellConfig{}, {.handle_signals = false});
    ASSERT_TRUE(built) << built.error();
    shell = std::move(*built);
  }

  void set_gate(json value) {
    ASSERT_TRUE(infra::AppSettingsRepository().save(json{{"experimentalZentovaGuide", value}}));
  }
  platform::IpcReply call(const std::string& command, json args = json::object()) {
    return invoke_and_wait(table, shell->app(), command, std::move(args), std::chrono::seconds(30));
  }
  json ok(const std::string& command, json args = json::object()) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply) << command << ": " << reply.error().dump();
    return reply ? json::parse(*reply) : json();
  }
  std::string error(const std::string& command, json args = json::object()) {
    auto reply = call(command, std::move(args));
    EXPECT_FALSE(reply) << command << " succeeded: " << *reply;
    return reply ? std::string() : reply.error().get<std::string>();
  }

  testsupport::TempHome home;
  CommandTable table;
  std::unique_ptr<platform::HeadlessShell> shell;
};

TEST_F(VoiceControlCommandsTest, GateOffRefusesEveryCommandAfterTheInputIsRead) {
  for (json gate : {json(nullptr), json(false), json("true"), json(1)}) {
    SCOPED_TRACE(gate.dump());
    set_gate(gate);
    const std::vector<std::pair<std::string, json>> calls = {
        {"voice_control_create_thread", {{"input", json::object()}}},
        {"voice_control_list_threads", json::object()},
        {"voice_control_read_thread", {{"input", {{"chatId", "c"}}}}},
        {"voice_control_send_thread_message", {{"input", {{"chatId", "c"}, {"message", "m"}}}}},
        {"voice_control_wait_thread", {{"input", {{"chatId", "c"}}}}},
    };
    for (const auto& [command, args] : calls) {
      EXPECT_EQ(error(command, args), voice_control::kVoiceControlDisabled) << command;
    }
  }
  // Input errors come before the gate.
  EXPECT_THAT(error("voice_control_read_thread"),
              testing::HasSubstr("invalid args `input` for command `voice_control_read_thread`"));
  EXPECT_THAT(error("voice_control_send_thread_message", {{"input", {{"message", "m"}}}}),
              testing::EndsWith("missing field `chatId`"));
  EXPECT_THAT(error("voice_control_send_thread_message",
                    {{"input", {{"chatId", nullptr}, {"message", "m"}}}}),
              testing::HasSubstr("invalid type: null"));
  EXPECT_THAT(error("voice_control_wait_thread", {{"input", {{"chatId", "c"}, {"timeoutMs", -1}}}}),
              testing::HasSubstr("invalid value"));
  EXPECT_THAT(error("voice_control_create_thread", {{"input", {{"title", 5}}}}),
              testing::HasSubstr("invalid type"));
  EXPECT_TRUE(app::thread_coordination::thread_coordination_service().list_chats()->empty());
}

TEST_F(VoiceControlCommandsTest, CreateListReadAndWait) {
  set_gate(true);
  auto created = ok("voice_control_create_thread",
                    {{"input", {{"task", "Check the logs"}, {"parentChatId", nullptr}}}});
  EXPECT_EQ(created["status"], "idle");
  EXPECT_EQ(created["title"], "Check the logs");
  const std::string id = created["chatId"];
  EXPECT_EQ(ok("voice_control_list_threads").size(), 1u);
  auto read = ok("voice_control_read_thread", {{"input", {{"chatId", id}}}});
  EXPECT_EQ(read["summary"]["chatId"], id);
  EXPECT_EQ(read["messages"], json::array());
  // Not running: one read, replied at once.
  EXPECT_EQ(ok("voice_control_wait_thread", {{"input", {{"chatId", id}}}}), read);
  EXPECT_EQ(error("voice_control_wait_thread", {{"input", {{"chatId", "missing"}}}}),
            "Not found: Conversation not found: missing");
  EXPECT_EQ(
      error("voice_control_send_thread_message", {{"input", {{"chatId", id}, {"message", "  "}}}}),
      "coordination_send_message requires a non-empty message.");

  // A chat that stays running is replied as it is once the (raised) limit passes.
  infra::ConversationRepository repo(home.data_dir());
  ASSERT_TRUE(repo.update_conversation(
      id, [](auto& c) { (*c.metadata)["coordination"]["status"] = "running"; }));
  auto waited = ok("voice_control_wait_thread", {{"input", {{"chatId", id}, {"timeoutMs", 0}}}});
  EXPECT_EQ(waited["summary"]["status"], "running");
}

TEST(VoiceControlWaitLimit, ClampTable) {
  using voice_control::wait_limit_ms;
  EXPECT_EQ(wait_limit_ms(std::nullopt), 60'000u);
  EXPECT_EQ(wait_limit_ms(0), 1'000u);
  EXPECT_EQ(wait_limit_ms(500), 1'000u);
  EXPECT_EQ(wait_limit_ms(45'000), 45'000u);
  EXPECT_EQ(wait_limit_ms(600'000), 300'000u);
  EXPECT_EQ(wait_limit_ms(10'000'000), 300'000u);
}

}  // namespace
}  // namespace zentova::commands
