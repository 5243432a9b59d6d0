// Checks against the real sqlite3 program: the file it sees, files it wrote in older shapes,
// damaged rows, and writers in other processes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "desktop/infrastructure/conversations/conversation_repository.hpp"
#include "desktop/infrastructure/conversations/tests/conversation_test_support.hpp"

namespace zentova::infra {
namespace {

using domain::ConversationLifecycle;
using ::testing::HasSubstr;
using testing_support::run_sqlite3;
using testing_support::sample_conversation;
using testing_support::TempHome;

class DatabaseTest : public ::testing::Test {
 protected:
  TempHome home;
  ConversationRepository repo{home.data_dir()};

  std::string sql(const std::string& script) { return run_sqlite3(home.db_path(), script); }
};

TEST_F(DatabaseTest, Sqlite3SeesTableColumnsIndexesAndWal) {
  ASSERT_TRUE(repo.connect());
  EXPECT_EQ(sql("SELECT name FROM pragma_table_info('conversations') ORDER BY cid;"),
            "id\nmodel_id\ncreated_at\nupdated_at\ntitle\nmessages_json\ngist_json\nprovider_id\n"
            "context_usage_json\nlast_context_compacted_at\nlast_context_compaction_json\n"
            "metadata_json\nsession_snapshot_json\nlifecycle\narchived_at\n");
  EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%' "
                "ORDER BY name;"),
            "idx_conversations_lifecycle_updated_at\nidx_conversations_updated_at\n");
  EXPECT_EQ(sql("PRAGMA journal_mode;"), "wal\n");
  EXPECT_EQ(sql("SELECT \"notnull\", dflt_value FROM pragma_table_info('conversations') "
                "WHERE name = 'lifecycle';"),
            "1|'active'\n");
}

TEST_F(DatabaseTest, OldSchemaGainsTheNineColumnsInOrder) {
  sql("CREATE TABLE conversations (id TEXT PRIMARY KEY, model_id TEXT NOT NULL, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, title TEXT NOT NULL, "
      "messages_json TEXT NOT NULL);"
      "INSERT INTO conversations VALUES ('old', 'm', '2023-01-01T00:00:00+00:00', "
      "'2023-01-02T00:00:00+00:00', 'Old one', '[{\"role\":\"user\",\"content\":\"hi\"}]');");
  auto list = repo.list_conversations(std::nullopt);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 1u);
  const auto& c = (*list)[0];
  EXPECT_EQ(c.lifecycle, ConversationLifecycle::Active);
  EXPECT_FALSE(c.gist || c.provider_id || c.context_usage || c.last_context_compacted_at ||
               c.last_context_compaction || c.metadata || c.session_snapshot || c.archived_at);
  EXPECT_EQ(sql("SELECT group_concat(name, ',') FROM "
                "(SELECT name FROM pragma_table_info('conversations') ORDER BY cid);"),
            "id,model_id,created_at,updated_at,title,messages_json,gist_json,provider_id,"
            "context_usage_json,last_context_compacted_at,last_context_compaction_json,"
            "metadata_json,session_snapshot_json,lifecycle,archived_at\n");
  EXPECT_EQ(sql("SELECT lifecycle FROM conversations;"), "active\n");
  // New writes go into the migrated file.
  ASSERT_TRUE(repo.save_conversation(sample_conversation("new", "2024-01-01T00:00:00+00:00")));
  EXPECT_EQ(repo.list_conversations(ConversationLifecycle::Active)->size(), 2u);
}

TEST_F(DatabaseTest, EmptyLifecycleFailsReadOnlyUntilAReadWriteOpenNormalisesIt) {
  sql("CREATE TABLE conversations (id TEXT PRIMARY KEY, model_id TEXT NOT NULL, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL, title TEXT NOT NULL, "
      "messages_json TEXT NOT NULL, gist_json TEXT, provider_id TEXT, context_usage_json TEXT, "
      "last_context_compacted_at INTEGER, last_context_compaction_json TEXT, metadata_json TEXT, "
      "session_snapshot_json TEXT, lifecycle TEXT NOT NULL DEFAULT 'active', archived_at TEXT);"
      "INSERT INTO conversations (id, model_id, created_at, updated_at, title, messages_json, "
      "lifecycle) VALUES ('e', 'm', 'c', 'u', 't', '[]', '');");
  auto read_only = repo.load_conversation_read_only("e");
  ASSERT_FALSE(read_only);
  EXPECT_EQ(read_only.error().to_string(),
            "File system error: Invalid lifecycle for conversation e: ");
  auto loaded = repo.load_conversation("e");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->lifecycle, ConversationLifecycle::Active);

  // The connection now stays open; a row emptied again by another program is still repaired by
  // the next read-write use, as on a fresh open.
  sql("UPDATE conversations SET lifecycle = '' WHERE id = 'e';");
  EXPECT_FALSE(repo.load_conversation_read_only("e"));
  loaded = repo.load_conversation("e");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->lifecycle, ConversationLifecycle::Active);
  EXPECT_EQ(sql("SELECT lifecycle FROM conversations;"), "active\n");
}

// One damaged row must not hide the others: the list skips it with a warning naming it, while
// loading it alone reports the damage.
TEST_F(DatabaseTest, CorruptedRowsAreSkippedInListsAndReportedOnLoad) {
  for (const char* id : {"good-1", "bad-json", "bad-type", "bad-compacted", "good-2"}) {
    ASSERT_TRUE(repo.save_conversation(sample_conversation(id, "2024-01-01T00:00:00+00:00")));
  }
  sql("UPDATE conversations SET messages_json = '[{\"role\":\"user\"' WHERE id = 'bad-json';"
      "UPDATE conversations SET model_id = x'00ff' WHERE id = 'bad-type';"
      "UPDATE conversations SET last_context_compacted_at = -1 WHERE id = 'bad-compacted';");

  for (auto lifecycle :
       {std::optional<ConversationLifecycle>(), std::optional(ConversationLifecycle::Active)}) {
    auto list = repo.list_conversations(lifecycle);
    ASSERT_TRUE(list) << list.error();
    std::vector<std::string> ids;
    for (const auto& c : *list) ids.push_back(c.id);
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre("good-1", "good-2"));
  }
  auto log = home.log_text();
  EXPECT_THAT(log, HasSubstr("[WARN] "));
  EXPECT_THAT(log, HasSubstr("conversation_id=bad-json"));
  EXPECT_THAT(log, HasSubstr("conversation_id=bad-type"));
  EXPECT_THAT(log, HasSubstr("conversation_id=bad-compacted"));

  auto bad_json = repo.load_conversation("bad-json");
  ASSERT_FALSE(bad_json);
  EXPECT_THAT(bad_json.error().to_string(),
              HasSubstr("File system error: Failed to deserialize messages for conversation "
                        "bad-json: "));
  EXPECT_EQ(repo.load_conversation("bad-type").error().to_string(),
            "File system error: Failed to read model_id for conversation bad-type: Invalid column "
            "type Blob at index: 1, name: model_id");
  EXPECT_EQ(repo.load_conversation("bad-compacted").error().to_string(),
            "File system error: Invalid last_context_compacted_at for conversation bad-compacted: "
            "-1");
}

TEST_F(DatabaseTest, MissingRequiredMessageFieldNamesIt) {
  ASSERT_TRUE(repo.save_conversation(sample_conversation("m", "2024-01-01T00:00:00+00:00")));
  sql("UPDATE conversations SET messages_json = '[{\"role\":\"user\"}]';");
  EXPECT_EQ(repo.load_conversation("m").error().to_string(),
            "File system error: Failed to deserialize messages for conversation m: missing field "
            "`content` at line 1 column 16");
}

TEST_F(DatabaseTest, RepairOnLoadLeavesTheStoredTextAlone) {
  auto c = sample_conversation("t", "2024-01-01T00:00:00+00:00");
  domain::StoredMessage call;
  call.role = "assistant";
  call.content = "";
  call.tool_call = domain::StoredToolCall{"k", "shell", nullptr};
  c.messages.push_back(call);
  ASSERT_TRUE(repo.save_conversation(c));
  auto before = sql("SELECT messages_json FROM conversations;");
  EXPECT_EQ(repo.load_conversation("t")->messages.size(), 3u);
  EXPECT_EQ(sql("SELECT messages_json FROM conversations;"), before);
  EXPECT_EQ(sql("SELECT json_array_length(messages_json) FROM conversations;"), "2\n");
}

// Another process holds the write lock for a while: the save waits (busy timeout) instead of
// failing, and both writes are there afterwards.
TEST_F(DatabaseTest, SaveWaitsForAnotherProcessHoldingTheWriteLock) {
  ASSERT_TRUE(repo.save_conversation(sample_conversation("first", "2024-01-01T00:00:00+00:00")));
  std::string command = "sqlite3 '" + home.db_path().string() + "'";
  FILE* holder = ::popen(command.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  std::fputs(
      ".timeout 5000\nBEGIN IMMEDIATE;\n"
      "INSERT INTO conversations (id, model_id, created_at, updated_at, title, messages_json) "
      "VALUES ('other', 'm', 'c', '2024-01-03T00:00:00+00:00', 't', '[]');\n"
      "SELECT 1;\n",
      holder);
  std::fflush(holder);
  // Give the holder time to take the lock, then write while it still has it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::fputs("COMMIT;\n", holder);
    std::fflush(holder);
  });
  auto start = std::chrono::steady_clock::now();
  auto saved = repo.save_conversation(sample_conversation("mine", "2024-01-02T00:00:00+00:00"));
  auto waited = std::chrono::steady_clock::now() - start;
  release.join();
  ::pclose(holder);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_GT(waited, std::chrono::milliseconds(100)) << "the save did not contend for the lock";
  auto list = repo.list_conversations(std::nullopt);
  ASSERT_TRUE(list);
  std::vector<std::string> ids;
  for (const auto& c : *list) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"other", "mine", "first"}));
}

// The child half of the two-process test below: saves its share and updates the shared row.
TEST(TwoProcessWriter, Child) {
  const char* dir = std::getenv("ZENTOVA_CONVERSATION_WRITER_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs only as the child of TwoProcessWriters";
  ConversationRepository repo{dir};
  for (int i = 0; i < 150; ++i) {
    auto id = "child-" + std::to_string(i);
    ASSERT_TRUE(repo.save_conversation(sample_conversation(id, "2024-01-01T00:00:00+00:00")));
    ASSERT_TRUE(repo.update_conversation("shared", [](domain::Conversation& c) {
      auto count = c.metadata ? c.metadata->value("count", 0) : 0;
      c.metadata = nlohmann::json{{"count", count + 1}};
    }));
  }
}

TEST_F(DatabaseTest, TwoProcessWritersLoseNoWrite) {
  ASSERT_TRUE(repo.save_conversation(sample_conversation("shared", "2024-01-01T00:00:00+00:00")));
  std::string command = "ZENTOVA_CONVERSATION_WRITER_DIR='" + home.data_dir().string() +
                        "' /proc/" + std::to_string(::getpid()) +
                        "/exe --gtest_filter=TwoProcessWriter.Child > /dev/null 2>&1";
  std::thread child([&] {
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  });
  for (int i = 0; i < 150; ++i) {
    auto id = "parent-" + std::to_string(i);
    ASSERT_TRUE(repo.save_conversation(sample_conversation(id, "2024-01-01T00:00:00+00:00")));
    ASSERT_TRUE(repo.update_conversation("shared", [](domain::Conversation& c) {
      auto count = c.metadata ? c.metadata->value("count", 0) : 0;
      c.metadata = nlohmann::json{{"count", count + 1}};
    }));
  }
  child.join();
  EXPECT_EQ(repo.list_conversations(std::nullopt)->size(), 301u);
  EXPECT_EQ(repo.load_conversation("shared")->metadata, (nlohmann::json{{"count", 300}}));
}

}  // namespace
}  // namespace zentova::infra
