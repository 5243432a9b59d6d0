#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/conversation/conversation.hpp"

namespace zentova::infra {

namespace conversation_db {
struct Database;
}

// An open conversation database. Handles are cheap to copy; every handle of one file shares
// the one connection the process keeps for it (opened, configured and migrated once).
class ConversationConnection {
 public:
  explicit ConversationConnection(std::shared_ptr<conversation_db::Database> db)
      : db_(std::move(db)) {}
  conversation_db::Database& db() const { return *db_; }

 private:
  std::shared_ptr<conversation_db::Database> db_;
};

// The saved conversations, in `<data folder>/conversations.db` (table `conversations`).
//
// The process opens each database file once: the first read-write use creates the folder and
// the file, switches to the write-ahead journal with synchronous NORMAL, creates or migrates
// the schema (missing columns are added, never dropped) and creates the indexes; later calls
// reuse that connection, and each of them first sets a missing or empty lifecycle to "active"
// again. Should the file be replaced or removed underneath (a data reset), the next call opens
// it anew. Calls of this process are serialised on the connection; other processes are waited
// for up to 5000 ms when they hold the database lock.
//
// Failures are DomainError values: unknown ids as the not-found kind ("Conversation not found:
// {id}"), everything else as the file-system kind with the operation's message.
class ConversationRepository {
 public:
  explicit ConversationRepository(std::filesystem::path data_dir)
      : data_dir_(std::move(data_dir)) {}

  const std::filesystem::path& data_dir() const { return data_dir_; }
  std::filesystem::path database_path() const { return data_dir_ / "conversations.db"; }

  // Read-write connection; creates and migrates the database on first use.
  Result<ConversationConnection> connect() const;

  // Read-only connection, or nothing when conversations.db is not a regular file. Never
  // creates the folder or the file and never touches the schema.
  Result<std::optional<ConversationConnection>> connect_read_only() const;

  // Inserts the conversation or updates the row with its id. An existing row keeps its
  // lifecycle and archived-at values; everything else (created_at included) is replaced.
  Result<void> save_conversation(const domain::Conversation& conversation) const;

  static Result<domain::Conversation> load_conversation_from_conn(ConversationConnection& conn,
                                                                  std::string_view id);

  // Newest updated_at first; every conversation, or only those of the given lifecycle.
  // A row that cannot be read is left out of the list (and logged as a warning naming it),
  // so one damaged conversation never hides the others.
  static Result<std::vector<domain::Conversation>> list_conversations_from_conn(
      ConversationConnection& conn, std::optional<domain::ConversationLifecycle> lifecycle);

  Result<domain::Conversation> load_conversation(std::string_view id) const;
  Result<std::vector<domain::Conversation>> list_conversations(
      std::optional<domain::ConversationLifecycle> lifecycle) const;

  // Over a read-only connection: a missing database gives "Conversation not found: {id}" and an
  // empty list respectively; the list holds active conversations only.
  Result<domain::Conversation> load_conversation_read_only(std::string_view id) const;
  Result<std::vector<domain::Conversation>> list_conversations_read_only() const;

  // Archived stores the given archived-at text (NULL when none); active stores NULL whatever
  // is given. updated_at is left alone.
  Result<void> set_conversation_lifecycle(std::string_view id,
                                          domain::ConversationLifecycle lifecycle,
                                          std::optional<std::string> archived_at) const;

  Result<void> delete_conversation(std::string_view id) const;

  // Loads the conversation, lets `change` edit it and saves it back, all in one write
  // transaction, so a concurrent save of the same conversation (from this or another process)
  // is never lost between the load and the save. Returns the saved record.
  Result<domain::Conversation> update_conversation(
      std::string_view id, const std::function<void(domain::Conversation&)>& change) const;

  // What a guarded change decided after looking at the loaded conversation.
  enum class ChangeDecision { Save, Discard };
  struct GuardedUpdate {
    domain::Conversation conversation;  // as saved, or as the change left it when discarded
    bool saved = false;
  };
  // As update_conversation, but the change may decline: Discard rolls the transaction back and
  // nothing is written. A change that refuses must leave the conversation as it found it.
  Result<GuardedUpdate> update_conversation_guarded(
      std::string_view id,
      const std::function<ChangeDecision(domain::Conversation&)>& change) const;

  // The conversations of the given lifecycle whose metadata object has the member `key`,
  // newest updated_at first. The test runs in SQL, so other rows are never decoded; rows whose
  // metadata is not valid JSON are passed over.
  Result<std::vector<domain::Conversation>> list_conversations_with_metadata_key(
      domain::ConversationLifecycle lifecycle, std::string_view key) const;

 private:
  std::filesystem::path data_dir_;
};

}  // namespace zentova::infra
