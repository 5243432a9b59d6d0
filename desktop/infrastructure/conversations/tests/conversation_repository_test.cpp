#include "desktop/infrastructure/conversations/conversation_repository.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "desktop/infrastructure/conversations/tests/conversation_test_support.hpp"

namespace zentova::infra {
namespace {

using domain::Conversation;
using domain::ConversationLifecycle;
using testing_support::sample_conversation;
using testing_support::TempHome;

class RepositoryTest : public ::testing::Test {
 protected:
  TempHome home;
  ConversationRepository repo{home.data_dir()};

  std::vector<std::string> listed_ids(std::optional<ConversationLifecycle> lifecycle) {
    auto list = repo.list_conversations(lifecycle);
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> ids;
    if (list) {
      for (const auto& c : *list) ids.push_back(c.id);
    }
    return ids;
  }
};

TEST_F(RepositoryTest, ConnectCreatesFolderDatabaseAndWal) {
  ASSERT_FALSE(std::filesystem::exists(home.data_dir()));
  ASSERT_TRUE(repo.connect());
  EXPECT_TRUE(std::filesystem::is_regular_file(home.db_path()));
  ASSERT_TRUE(repo.save_conversation(sample_conversation("a", "2024-01-01T00:00:01+00:00")));
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "conversations.db-wal"));
}

TEST_F(RepositoryTest, DataFolderThatCannotBeCreatedIsReportedWithTheSystemError) {
  std::filesystem::create_directories(home.root());
  std::ofstream(home.root() / "plain-file") << "x";
  ConversationRepository blocked(home.root() / "plain-file" / "data");
  auto conn = blocked.connect();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().to_string(),
            "File system error: Failed to create app dir: Not a directory (os error 20)");
}

// Without HOME the data folder is relative; a current folder that has been removed must give
// an error, not an exception.
TEST_F(RepositoryTest, RelativeDataFolderUnderARemovedCurrentFolderFailsCleanly) {
  const auto previous = std::filesystem::current_path();
  const auto gone = home.root() / "gone";
  std::filesystem::create_directories(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  auto conn = ConversationRepository(".zentova").connect();
  std::filesystem::current_path(previous);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().to_string(),
            "File system error: Failed to create app dir: No such file or directory (os error 2)");
}

TEST_F(RepositoryTest, SaveAndLoadRoundTripEveryField) {
  Conversation c = sample_conversation("c1", "2024-01-02T00:00:00.123+00:00");
  c.gist = domain::ConversationGist{"sum", {"t"}, {"o"}, {}, "g"};
  c.provider_id = "anthropic";
  c.context_usage = nlohmann::json{{"tokens", 12}};
  c.last_context_compacted_at = std::numeric_limits<std::int64_t>::max();
  c.last_context_compaction = nlohmann::json::array({1, 2});
  c.metadata = nlohmann::json{{"surface", "zentova_window"}};
  c.session_snapshot = nlohmann::json("snap");
  ASSERT_TRUE(repo.save_conversation(c));
  auto loaded = repo.load_conversation("c1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, c);
}

TEST_F(RepositoryTest, SecondSaveKeepsLifecycleButReplacesTheRest) {
  Conversation c = sample_conversation("c1", "2024-01-01T00:00:00+00:00");
  c.lifecycle = ConversationLifecycle::Archived;
  c.archived_at = "2024-01-01T00:00:05+00:00";
  ASSERT_TRUE(repo.save_conversation(c));

  Conversation again = sample_conversation("c1", "2024-02-01T00:00:00+00:00");
  again.created_at = "2024-02-01T00:00:00+00:00";
  again.title = "renamed";
  ASSERT_TRUE(repo.save_conversation(again));  // active, no archivedAt

  auto loaded = repo.load_conversation("c1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->lifecycle, ConversationLifecycle::Archived);
  EXPECT_EQ(loaded->archived_at, "2024-01-01T00:00:05+00:00");
  EXPECT_EQ(loaded->created_at, "2024-02-01T00:00:00+00:00");
  EXPECT_EQ(loaded->title, "renamed");
}

TEST_F(RepositoryTest, ActiveConversationDoesNotStoreArchivedAt) {
  Conversation c = sample_conversation("c1", "2024-01-01T00:00:00+00:00");
  c.archived_at = "2024-01-01T00:00:05+00:00";
  ASSERT_TRUE(repo.save_conversation(c));
  EXPECT_FALSE(repo.load_conversation("c1")->archived_at);
}

TEST_F(RepositoryTest, LifecycleChangesAndListFilters) {
  ASSERT_TRUE(repo.save_conversation(sample_conversation("old", "2024-01-01T00:00:00+00:00")));
  ASSERT_TRUE(repo.save_conversation(sample_conversation("new", "2024-03-01T00:00:00+00:00")));
  ASSERT_TRUE(repo.save_conversation(sample_conversation("mid", "2024-02-01T00:00:00+00:00")));
  EXPECT_EQ(listed_ids(std::nullopt), (std::vector<std::string>{"new", "mid", "old"}));

  ASSERT_TRUE(repo.set_conversation_lifecycle("mid", ConversationLifecycle::Archived,
                                              std::string("2024-05-05T00:00:00+00:00")));
  EXPECT_EQ(listed_ids(ConversationLifecycle::Active), (std::vector<std::string>{"new", "old"}));
  EXPECT_EQ(listed_ids(ConversationLifecycle::Archived), (std::vector<std::string>{"mid"}));
  auto mid = repo.load_conversation("mid");
  EXPECT_EQ(mid->archived_at, "2024-05-05T00:00:00+00:00");
  EXPECT_EQ(mid->updated_at, "2024-02-01T00:00:00+00:00");

  // Back to active: the given archived-at text is ignored.
  ASSERT_TRUE(repo.set_conversation_lifecycle("mid", ConversationLifecycle::Active,
                                              std::string("ignored")));
  mid = repo.load_conversation("mid");
  EXPECT_EQ(mid->lifecycle, ConversationLifecycle::Active);
  EXPECT_FALSE(mid->archived_at);
}

TEST_F(RepositoryTest, UnknownIdsAreNotFound) {
  ASSERT_TRUE(repo.connect());
  const std::string expected = "Not found: Conversation not found: nope";
  EXPECT_EQ(repo.load_conversation("nope").error().to_string(), expected);
  EXPECT_EQ(repo.delete_conversation("nope").error().to_string(), expected);
  EXPECT_EQ(repo.set_conversation_lifecycle("nope", ConversationLifecycle::Archived, std::nullopt)
                .error()
                .to_string(),
            expected);
  EXPECT_EQ(repo.update_conversation("nope", [](Conversation&) {}).error().to_string(), expected);
}

TEST_F(RepositoryTest, DeleteRemovesTheRowForGood) {
  ASSERT_TRUE(repo.save_conversation(sample_conversation("c1", "2024-01-01T00:00:00+00:00")));
  ASSERT_TRUE(repo.delete_conversation("c1"));
  EXPECT_EQ(repo.load_conversation("c1").error().kind(), DomainError::Kind::NotFound);
  EXPECT_EQ(repo.delete_conversation("c1").error().kind(), DomainError::Kind::NotFound);
}

TEST_F(RepositoryTest, CompactedAtAboveSignedRangeFailsBeforeWriting) {
  Conversation c = sample_conversation("big", "2024-01-01T00:00:00+00:00");
  c.last_context_compacted_at = std::uint64_t{9223372036854775808ull};
  auto saved = repo.save_conversation(c);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(),
            "File system error: last_context_compacted_at out of range for conversation big: "
            "9223372036854775808");
  EXPECT_EQ(repo.load_conversation("big").error().kind(), DomainError::Kind::NotFound);
}

TEST_F(RepositoryTest, LoadRepairsPairingWithoutChangingTheRow) {
  Conversation c = sample_conversation("t", "2024-01-01T00:00:00+00:00");
  domain::StoredMessage call;
  call.role = "assistant";
  call.tool_call = domain::StoredToolCall{"call-1", "shell", nlohmann::json{{"cmd", "ls"}}};
  c.messages.push_back(call);
  ASSERT_TRUE(repo.save_conversation(c));
  for (int i = 0; i < 2; ++i) {
    auto loaded = repo.load_conversation("t");
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->messages.size(), 3u);  // stored list stays at two
    EXPECT_EQ(loaded->messages[2].content, "Tool result missing for tool_call_id 'call-1'");
  }
}

TEST_F(RepositoryTest, ReadOnlyNeverCreatesAndListsActiveOnly) {
  auto list = repo.list_conversations_read_only();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(repo.load_conversation_read_only("x").error().to_string(),
            "Not found: Conversation not found: x");
  EXPECT_FALSE(std::filesystem::exists(home.data_dir()));

  ASSERT_TRUE(repo.save_conversation(sample_conversation("a", "2024-01-01T00:00:00+00:00")));
  ASSERT_TRUE(repo.save_conversation(sample_conversation("b", "2024-01-02T00:00:00+00:00")));
  ASSERT_TRUE(repo.set_conversation_lifecycle("b", ConversationLifecycle::Archived, std::nullopt));
  list = repo.list_conversations_read_only();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "a");
  EXPECT_TRUE(repo.load_conversation_read_only("b"));
}

TEST_F(RepositoryTest, UpdateConversationLoadsChangesAndSavesInOneStep) {
  ASSERT_TRUE(repo.save_conversation(sample_conversation("c1", "2024-01-01T00:00:00+00:00")));
  auto updated = repo.update_conversation("c1", [](Conversation& c) {
    c.metadata = nlohmann::json{{"k", 1}};
  });
  ASSERT_TRUE(updated);
  EXPECT_EQ(repo.load_conversation("c1")->metadata, (nlohmann::json{{"k", 1}}));
  // The connection is usable again after the transaction.
  EXPECT_TRUE(repo.save_conversation(sample_conversation("c2", "2024-01-01T00:00:00+00:00")));
}

// The process keeps one connection per file; a file removed underneath (a data reset) must not
// swallow later writes into the unlinked inode.
TEST_F(RepositoryTest, DatabaseRemovedUnderneathIsOpenedAnew) {
  ASSERT_TRUE(repo.save_conversation(sample_conversation("a", "2024-01-01T00:00:00+00:00")));
  std::filesystem::remove_all(home.data_dir());
  ASSERT_TRUE(repo.save_conversation(sample_conversation("b", "2024-01-01T00:00:00+00:00")));
  EXPECT_TRUE(std::filesystem::exists(home.db_path()));
  ConversationRepository fresh_view(home.data_dir());
  auto list = fresh_view.list_conversations_read_only();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].id, "b");
}

TEST_F(RepositoryTest, ThreadsSavingAtOnceLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        auto id = "t" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(repo.save_conversation(sample_conversation(id, "2024-01-01T00:00:00+00:00")));
        EXPECT_TRUE(repo.load_conversation(id));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(listed_ids(std::nullopt).size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace zentova::infra
