#include "desktop/cli/families/conversations/conversations_family.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/commands/conversations/conversation_commands.hpp"
#include "desktop/infrastructure/conversations/tests/conversation_test_support.hpp"

namespace zentova::cli {
namespace {

using nlohmann::json;
using ::testing::StartsWith;
using testing_support::TempHome;

class ConversationsFamilyTest : public ::testing::Test {
 protected:
  CliCommandResponse run(std::vector<std::string> args) {
    return execute_conversations_command(CliCommand{CliFamily::Conversations, std::move(args)});
  }

  std::string error_of(std::vector<std::string> args) {
    auto response = run(std::move(args));
    EXPECT_EQ(response.status, CliCommandStatus::Error);
    return response.message.value_or("");
  }

  json result_of(std::vector<std::string> args) {
    auto response = run(args);
    EXPECT_TRUE(response.is_ok()) << response.message.value_or("");
    return response.result.value_or(json());
  }

  TempHome home;
};

TEST_F(ConversationsFamilyTest, SaveListLoadForkDelete) {
  EXPECT_EQ(result_of({}), (json{{"conversations", json::array()}}));
  EXPECT_EQ(result_of({"save", "--payload", R"({"id":"c1","modelId":"m","title":"Plan"})"}),
            (json{{"id", "c1"}, {"saved", true}}));
  auto loaded = result_of({"load", "c1"});
  EXPECT_EQ(loaded["messages"], json::array());
  EXPECT_EQ(loaded["createdAt"], loaded["updatedAt"]);

  // Saving again with messages replaces them and keeps the lifecycle.
  ASSERT_TRUE(commands::conversation::set_conversation_lifecycle(
      "c1", domain::ConversationLifecycle::Archived));
  result_of(
      {"save", "--payload",
       R"({"id":"c1","modelId":"m","title":"Plan","messages":[{"role":"user","content":"x"}],)"
       R"("metadata":null,"createdAt":"2024-01-01T00:00:00Z"})"});
  loaded = result_of({"load", "--id", "c1"});
  EXPECT_EQ(loaded["messages"].size(), 1u);
  EXPECT_EQ(loaded["lifecycle"], "archived");
  EXPECT_EQ(loaded["createdAt"], "2024-01-01T00:00:00Z");
  // Archived conversations are not listed, though load still finds them.
  EXPECT_EQ(result_of({"list"})["conversations"], json::array());

  auto fork = result_of({"fork", "c1"});
  EXPECT_EQ(fork["title"], "Fork of Plan");
  EXPECT_EQ(result_of({"fork", "--source-id", "c1", "--title", "Notes"})["title"], "Notes");
  EXPECT_EQ(result_of({"fork", "c1", "--title", "  "})["title"], "Fork of Plan");
  auto list = result_of({"list"})["conversations"];
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].size(), 9u);
  EXPECT_EQ(list[0]["lifecycle"], "active");

  EXPECT_EQ(error_of({"delete", "c1"}),
            "conversations delete requires --yes to avoid accidental deletion.");
  EXPECT_EQ(result_of({"load", "c1"})["id"], "c1");
  EXPECT_EQ(result_of({"delete", "c1", "--yes"}), (json{{"id", "c1"}, {"deleted", true}}));
  EXPECT_EQ(error_of({"load", "c1"}), "Not found: Conversation not found: c1");
}

TEST_F(ConversationsFamilyTest, ReaderAndGuardErrors) {
  EXPECT_EQ(error_of({"delete"}),
            "conversations delete requires a value as positional argument 1 or --id VALUE");
  // "--yes" right after the subcommand is positional 1: it becomes the id.
  EXPECT_EQ(error_of({"delete", "--yes"}), "Not found: Conversation not found: --yes");
  EXPECT_EQ(error_of({"load"}),
            "conversations load requires a value as positional argument 1 or --id VALUE");
  EXPECT_EQ(error_of({"fork"}),
            "conversations fork requires a value as positional argument 1 or --source-id VALUE");
  EXPECT_EQ(error_of({"save"}),
            "conversation save requires --file/--input-file/--request-file PATH or "
            "--payload/--input-json/--request JSON_OBJECT");
  EXPECT_THAT(error_of({"save", "--payload", R"({"id":"c1","title":"t"})"}),
              StartsWith("Failed to parse conversation save JSON: missing field `modelId`"));
  EXPECT_THAT(error_of({"save", "--payload",
                        R"({"id":"c1","modelId":"m","title":"t",)"
                        R"("messages":null})"}),
              StartsWith("Failed to parse conversation save JSON: invalid type: null"));
  EXPECT_EQ(error_of({"remove"}),
            "Unknown conversations command 'remove'. Expected list, load, save, delete, or fork.");
  EXPECT_EQ(result_of({"list"})["conversations"], json::array());  // nothing was written
}

TEST_F(ConversationsFamilyTest, BlankInlinePayloadFallsBackToTheFile) {
  auto file = home.root() / "c.json";
  std::ofstream(file) << R"({"id":"from-file","modelId":"m","title":"t"})";
  EXPECT_EQ(result_of({"save", "--payload", "  ", "--file", file.string()})["id"], "from-file");
  EXPECT_THAT(error_of({"save", "--file", (home.root() / "missing.json").string()}),
              StartsWith("Failed to read conversation save "));
}

}  // namespace
}  // namespace zentova::cli
