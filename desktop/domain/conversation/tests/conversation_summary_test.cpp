#include "desktop/domain/conversation/conversation_summary.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"

namespace zentova::domain {
namespace {

using nlohmann::json;

Conversation with_metadata(std::string id, std::optional<json> metadata) {
  Conversation c;
  c.id = std::move(id);
  c.model_id = "m";
  c.title = "T";
  c.updated_at = "u";
  c.metadata = std::move(metadata);
  return c;
}

TEST(ConversationSummary, WritesEveryKeyWithNulls) {
  auto c = with_metadata("c1", std::nullopt);
  c.messages.resize(2);
  EXPECT_EQ(core::dump_json(to_json_value(summarize_conversation(c))),
            R"({"id":"c1","model_id":"m","title":"T","updated_at":"u","message_count":2,)"
            R"("metadata":null,"has_session_snapshot":false,"lifecycle":"active",)"
            R"("archived_at":null})");
}

TEST(ConversationSummary, ForkTitle) {
  EXPECT_EQ(fork_title(std::nullopt, "Plan"), "Fork of Plan");
  EXPECT_EQ(fork_title(std::string(""), "Plan"), "");
  EXPECT_EQ(fork_title(std::string("Notes"), "Plan"), "Notes");
}

TEST(ConversationSummary, LifecycleFilterWords) {
  EXPECT_EQ(filter_lifecycle(*parse_lifecycle_filter("all")), std::nullopt);
  EXPECT_EQ(filter_lifecycle(*parse_lifecycle_filter("archived")), ConversationLifecycle::Archived);
  EXPECT_FALSE(parse_lifecycle_filter("Active"));
}

TEST(ActiveSessionSummaries, FiltersWindowChatsAndReadsMetadata) {
  std::vector<Conversation> list = {
      with_metadata("win", json{{"surface", " zentova_window "},
                                {"projectId", "  "},
                                {"channelId", " ch "},
                                {"coordination", nullptr},
                                {"workspaceTarget", nullptr}}),
      with_metadata("other", json{{"surface", "telegram"}}),
      with_metadata("none", std::nullopt),
      with_metadata("shell", json{{"surface", "zentova_window"}, {"conversationId", "s1"}}),
  };
  auto out = active_session_summaries(list, std::nullopt, std::nullopt,
                                      [](const Conversation&) { return std::string("running"); });
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].session_id, "win");
  EXPECT_FALSE(out[0].project_id);
  EXPECT_EQ(out[0].channel_id, "ch");
  EXPECT_TRUE(out[0].is_coordination);
  EXPECT_TRUE(out[0].active);  // no active id given and no shell conversation
  EXPECT_EQ(core::dump_json(to_json_value(out[0])),
            R"({"sessionId":"win","title":"T","lifecycle":"active","channelId":"ch",)"
            R"("isCoordination":true,"coordinationStatus":"running","active":true,)"
            R"("updatedAt":"u","messageCount":0,"workspaceTarget":null})");
  EXPECT_FALSE(out[1].active);

  out = active_session_summaries(list, std::string("win"), std::string("s1"));
  EXPECT_TRUE(out[0].active);  // the calling chat itself
  EXPECT_TRUE(out[1].active);  // its shell conversation is the active one
  out = active_session_summaries(list, std::nullopt, std::string("zz"));
  EXPECT_FALSE(out[0].active);
  EXPECT_FALSE(out[1].active);
}

}  // namespace
}  // namespace zentova::domain
