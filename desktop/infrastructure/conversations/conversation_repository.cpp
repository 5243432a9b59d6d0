#include "desktop/infrastructure/conversations/conversation_repository.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include "core/fs/io_error.hpp"
#include "core/fs/private_paths.hpp"
#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/domain/conversation/conversation_json.hpp"

namespace zentova::infra {

using domain::Conversation;
using domain::ConversationLifecycle;

namespace conversation_db {

// One open database file shared by every handle of this process. `mutex` serialises the
// use of the connection and of its cached statements.
struct Database {
  std::filesystem::path path;
  bool read_only = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::mutex mutex;
  std::unique_ptr<SQLite::Database> db;
  std::unique_ptr<SQLite::Statement> save_statement;
  std::unique_ptr<SQLite::Statement> load_statement;
  std::unique_ptr<SQLite::Statement> list_all_statement;
  std::unique_ptr<SQLite::Statement> list_lifecycle_statement;
};

}  // namespace conversation_db

namespace {

using conversation_db::Database;

constexpr int kBusyTimeoutMs = 5000;

constexpr std::array<const char*, 15> kColumns = {
    "id",
    "model_id",
    "created_at",
    "updated_at",
    "title",
    "messages_json",
    "gist_json",
    "provider_id",
    "context_usage_json",
    "last_context_compacted_at",
    "last_context_compaction_json",
    "metadata_json",
    "session_snapshot_json",
    "lifecycle",
    "archived_at",
};

constexpr const char* kCreateSchema = R"sql(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
CREATE TABLE IF NOT EXISTS conversations (
  id TEXT PRIMARY KEY,
  model_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  title TEXT NOT NULL,
  messages_json TEXT NOT NULL,
  gist_json TEXT,
  provider_id TEXT,
  context_usage_json TEXT,
  last_context_compacted_at INTEGER,
  last_context_compaction_json TEXT,
  metadata_json TEXT,
  session_snapshot_json TEXT,
  lifecycle TEXT NOT NULL DEFAULT 'active',
  archived_at TEXT
);
)sql";

// Columns added after the first release, in the order they are added to an older file.
constexpr std::array<std::pair<const char*, const char*>, 9> kAddedColumns = {{
    {"gist_json", "TEXT"},
    {"provider_id", "TEXT"},
    {"context_usage_json", "TEXT"},
    {"last_context_compacted_at", "INTEGER"},
    {"last_context_compaction_json", "TEXT"},
    {"metadata_json", "TEXT"},
    {"session_snapshot_json", "TEXT"},
    {"lifecycle", "TEXT NOT NULL DEFAULT 'active'"},
    {"archived_at", "TEXT"},
}};

constexpr const char* kCreateIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_conversations_updated_at ON conversations(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_conversations_lifecycle_updated_at
  ON conversations(lifecycle, updated_at DESC);
)sql";

constexpr const char* kSaveSql = R"sql(
INSERT INTO conversations (id, model_id, created_at, updated_at, title, messages_json,
  gist_json, provider_id, context_usage_json, last_context_compacted_at,
  last_context_compaction_json, metadata_json, session_snapshot_json, lifecycle, archived_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)
ON CONFLICT(id) DO UPDATE SET
  model_id = excluded.model_id,
  created_at = excluded.created_at,
  updated_at = excluded.updated_at,
  title = excluded.title,
  messages_json = excluded.messages_json,
  gist_json = excluded.gist_json,
  provider_id = excluded.provider_id,
  context_usage_json = excluded.context_usage_json,
  last_context_compacted_at = excluded.last_context_compacted_at,
  last_context_compaction_json = excluded.last_context_compaction_json,
  metadata_json = excluded.metadata_json,
  session_snapshot_json = excluded.session_snapshot_json
)sql";

std::string select_columns() {
  std::string out;
  for (const char* column : kColumns) {
    if (!out.empty()) out += ", ";
    out += column;
  }
  return out;
}

const std::string& load_sql() {
  static const std::string sql = "SELECT " + select_columns() + " FROM conversations WHERE id = ?1";
  return sql;
}

// rowid comes last so that the fifteen columns keep their table positions.
const std::string& list_all_sql() {
  static const std::string sql =
      "SELECT " + select_columns() + ", rowid FROM conversations ORDER BY updated_at DESC";
  return sql;
}

const std::string& list_lifecycle_sql() {
  static const std::string sql = "SELECT " + select_columns() +
                                 ", rowid FROM conversations WHERE lifecycle = ?1 "
                                 "ORDER BY updated_at DESC";
  return sql;
}

DomainError fs_error(std::string message) { return DomainError::file_system(std::move(message)); }

DomainError not_found(std::string_view id) {
  return DomainError::not_found(fmt::format("Conversation not found: {}", id));
}

// ---- Connection cache ------------------------------------------------------------------------

struct FileId {
  dev_t device;
  ino_t inode;
};

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

bool still_current(const Database& db) {
  auto id = file_id(db.path);
  return id && id->device == db.device && id->inode == db.inode;
}

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, std::shared_ptr<Database>> read_write;
  std::unordered_map<std::string, std::shared_ptr<Database>> read_only;
};

Registry& registry() {
  static auto* instance = new Registry();  // outlives every static destructor that may log
  return *instance;
}

std::string cache_key(const std::filesystem::path& path) {
  // A relative data folder (no HOME) under a current folder that has gone away keeps its
  // relative key instead of throwing.
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().string();
}

// Rows written elsewhere (older versions, other tools) may carry no lifecycle word; every
// read-write use repairs them, not only the first open of the file.
Result<void> normalize_lifecycles(SQLite::Database& db) {
  try {
    db.exec(
        "UPDATE conversations SET lifecycle = 'active' WHERE lifecycle IS NULL OR lifecycle = ''");
  } catch (const std::exception& error) {
    return fail(fs_error(fmt::format(
        "Failed to normalize conversations database lifecycle values: {}", error.what())));
  }
  return {};
}

Result<void> migrate_schema(SQLite::Database& db) {
  try {
    db.exec(kCreateSchema);
  } catch (const std::exception& error) {
    return fail(fs_error(
        fmt::format("Failed to initialize conversations database schema: {}", error.what())));
  }

  std::set<std::string> present;
  std::unique_ptr<SQLite::Statement> pragma;
  try {
    pragma = std::make_unique<SQLite::Statement>(db, "PRAGMA table_info(conversations)");
  } catch (const std::exception& error) {
    return fail(
        fs_error(fmt::format("Failed to inspect conversations database schema: {}", error.what())));
  }
  while (true) {
    bool has_row = false;
    try {
      has_row = pragma->executeStep();
    } catch (const std::exception& error) {
      return fail(
          fs_error(fmt::format("Failed to read conversations database schema: {}", error.what())));
    }
    if (!has_row) break;
    auto name = pragma->getColumn(1);
    if (name.getType() != SQLITE_TEXT) {
      return fail(fs_error(fmt::format(
          "Failed to decode conversations database column: Invalid column type at index: 1")));
    }
    present.insert(name.getString());
  }
  pragma.reset();

  for (const auto& [column, type] : kAddedColumns) {
    if (present.count(column) != 0) continue;
    try {
      db.exec(fmt::format("ALTER TABLE conversations ADD COLUMN {} {}", column, type));
    } catch (const std::exception& error) {
      return fail(fs_error(fmt::format(
          "Failed to migrate conversations database schema: add {}: {}", column, error.what())));
    }
  }

  if (auto normalized = normalize_lifecycles(db); !normalized) return normalized;
  try {
    db.exec(kCreateIndexes);
  } catch (const std::exception& error) {
    return fail(fs_error(
        fmt::format("Failed to initialize conversations database indexes: {}", error.what())));
  }
  return {};
}

Result<std::shared_ptr<Database>> open_read_write(const std::filesystem::path& data_dir) {
  auto warn = [](std::string_view message) { core::Logger().record("WARN", message); };
  if (auto made = core::create_private_dirs(data_dir, data_dir, warn); !made) {
    return fail(fs_error(fmt::format("Failed to create app dir: {}", made.error())));
  }

  auto db = std::make_shared<Database>();
  db->path = data_dir / "conversations.db";
  if (auto secured = core::create_private_database_file(db->path, warn); !secured) {
    return fail(
        fs_error(fmt::format("Failed to open conversations database: {}", secured.error())));
  }
  try {
    db->db = std::make_unique<SQLite::Database>(db->path.string(),
                                                SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->db->setBusyTimeout(kBusyTimeoutMs);
  } catch (const std::exception& error) {
    return fail(fs_error(fmt::format("Failed to open conversations database: {}", error.what())));
  }
  if (auto migrated = migrate_schema(*db->db); !migrated) return fail(migrated.error());
  auto id = file_id(db->path);
  if (!id) {
    return fail(fs_error(
        fmt::format("Failed to open conversations database: {} vanished", db->path.string())));
  }
  db->device = id->device;
  db->inode = id->inode;
  return db;
}

Result<std::shared_ptr<Database>> shared_read_write(const std::filesystem::path& data_dir) {
  auto& reg = registry();
  auto key = cache_key(data_dir / "conversations.db");
  std::shared_ptr<Database> cached;
  {
    std::lock_guard lock(reg.mutex);
    if (auto found = reg.read_write.find(key); found != reg.read_write.end()) {
      if (still_current(*found->second)) {
        cached = found->second;
      } else {
        reg.read_write.erase(found);
      }
    }
    if (!cached) {
      auto opened = open_read_write(data_dir);
      if (!opened) return opened;
      reg.read_write.emplace(key, *opened);
      return opened;
    }
  }
  std::lock_guard lock(cached->mutex);
  if (auto normalized = normalize_lifecycles(*cached->db); !normalized) {
    return fail(normalized.error());
  }
  return cached;
}

Result<std::optional<std::shared_ptr<Database>>> shared_read_only(
    const std::filesystem::path& data_dir) {
  auto path = data_dir / "conversations.db";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    return std::optional<std::shared_ptr<Database>>();
  }
  auto& reg = registry();
  auto key = cache_key(path);
  std::lock_guard lock(reg.mutex);
  // A read-write connection of the same file serves reads just as well.
  if (auto found = reg.read_write.find(key);
      found != reg.read_write.end() && still_current(*found->second)) {
    return std::optional(found->second);
  }
  if (auto found = reg.read_only.find(key); found != reg.read_only.end()) {
    if (still_current(*found->second)) return std::optional(found->second);
    reg.read_only.erase(found);
  }
  auto db = std::make_shared<Database>();
  db->path = path;
  db->read_only = true;
  try {
    db->db = std::make_unique<SQLite::Database>(path.string(), SQLite::OPEN_READONLY);
    db->db->setBusyTimeout(kBusyTimeoutMs);
  } catch (const std::exception& error) {
    return fail(
        fs_error(fmt::format("Failed to open conversations database read-only: {}", error.what())));
  }
  auto id = file_id(path);
  if (!id) return std::optional<std::shared_ptr<Database>>();
  db->device = id->device;
  db->inode = id->inode;
  reg.read_only.emplace(key, db);
  return std::optional(db);
}

SQLite::Statement& cached_statement(Database& db, std::unique_ptr<SQLite::Statement>& slot,
                                    const std::string& sql) {
  if (!slot) slot = std::make_unique<SQLite::Statement>(*db.db, sql);
  return *slot;
}

// Leaves a cached statement ready for its next use, whatever happened to this one.
struct StatementReset {
  SQLite::Statement* statement;
  ~StatementReset() {
    if (statement == nullptr) return;
    statement->tryReset();
    try {
      statement->clearBindings();
    } catch (...) {
      // A statement whose bindings cannot be cleared is rebound in full before its next use.
    }
  }
};

// ---- Rows ------------------------------------------------------------------------------------

struct RawValue {
  int type = SQLITE_NULL;
  std::string text;
  std::int64_t integer = 0;
};

struct RawRow {
  std::array<RawValue, kColumns.size()> columns;
  std::int64_t rowid = 0;
};

// Copies the row out of the statement so that decoding happens without holding the database.
RawRow copy_row(SQLite::Statement& statement, bool with_rowid) {
  RawRow row;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    auto column = statement.getColumn(static_cast<int>(i));
    auto& value = row.columns[i];
    value.type = column.getType();
    if (value.type == SQLITE_INTEGER) {
      value.integer = column.getInt64();
    } else if (value.type == SQLITE_TEXT || value.type == SQLITE_BLOB) {
      const char* data = static_cast<const char*>(column.getBlob());
      value.text.assign(data == nullptr ? "" : data, static_cast<std::size_t>(column.getBytes()));
    }
  }
  if (with_rowid) row.rowid = statement.getColumn(static_cast<int>(kColumns.size())).getInt64();
  return row;
}

std::string_view type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

std::string column_type_error(std::size_t index, int type) {
  return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(type), index,
                     kColumns[index]);
}

// A text column; nothing for NULL when `optional`, an error text otherwise.
Result<std::optional<std::string>, std::string> text_column(const RawRow& row, std::size_t index,
                                                            bool optional) {
  const auto& value = row.columns[index];
  if (value.type == SQLITE_NULL && optional) return std::optional<std::string>();
  if (value.type != SQLITE_TEXT) return fail(column_type_error(index, value.type));
  if (!core::is_valid_utf8(value.text)) {
    return fail(fmt::format("Invalid UTF-8 text at index: {}, name: {}", index, kColumns[index]));
  }
  return std::optional<std::string>(value.text);
}

Result<std::optional<std::int64_t>, std::string> integer_column(const RawRow& row,
                                                                std::size_t index) {
  const auto& value = row.columns[index];
  if (value.type == SQLITE_NULL) return std::optional<std::int64_t>();
  if (value.type != SQLITE_INTEGER) return fail(column_type_error(index, value.type));
  return std::optional<std::int64_t>(value.integer);
}

enum Column : std::size_t {
  kId,
  kModelId,
  kCreatedAt,
  kUpdatedAt,
  kTitle,
  kMessages,
  kGist,
  kProviderId,
  kContextUsage,
  kLastCompactedAt,
  kLastCompaction,
  kMetadata,
  kSessionSnapshot,
  kLifecycle,
  kArchivedAt,
};

Result<Conversation> row_to_conversation(const RawRow& row) {
  Conversation conversation;
  auto id = text_column(row, kId, false);
  if (!id) {
    return fail(
        fs_error(fmt::format("Failed to read conversation id from database: {}", id.error())));
  }
  conversation.id = std::move(**id);
  const auto& cid = conversation.id;

  auto read_error = [&](std::size_t index, const std::string& error) {
    return fs_error(
        fmt::format("Failed to read {} for conversation {}: {}", kColumns[index], cid, error));
  };
  auto deserialize_error = [&](std::string_view label, const std::string& error) {
    return fs_error(
        fmt::format("Failed to deserialize {} for conversation {}: {}", label, cid, error));
  };

  auto required_text = [&](std::size_t index, std::string& out) -> Result<void> {
    auto value = text_column(row, index, false);
    if (!value) return fail(read_error(index, value.error()));
    out = std::move(**value);
    return {};
  };
  auto optional_text = [&](std::size_t index, std::optional<std::string>& out) -> Result<void> {
    auto value = text_column(row, index, true);
    if (!value) return fail(read_error(index, value.error()));
    out = std::move(*value);
    return {};
  };
  auto optional_value = [&](std::size_t index, std::string_view label,
                            std::optional<nlohmann::json>& out) -> Result<void> {
    std::optional<std::string> text;
    if (auto read = optional_text(index, text); !read) return read;
    if (!text) return {};
    auto parsed = core::parse_json(*text, core::JsonMode::Value);
    if (!parsed) return fail(deserialize_error(label, parsed.error()));
    out = std::move(*parsed);
    return {};
  };

  if (auto r = required_text(kModelId, conversation.model_id); !r) return fail(r.error());
  if (auto r = required_text(kCreatedAt, conversation.created_at); !r) return fail(r.error());
  if (auto r = required_text(kUpdatedAt, conversation.updated_at); !r) return fail(r.error());
  if (auto r = required_text(kTitle, conversation.title); !r) return fail(r.error());

  std::string messages_text;
  if (auto r = required_text(kMessages, messages_text); !r) return fail(r.error());
  auto messages = domain::messages_from_json_text(messages_text);
  if (!messages) return fail(deserialize_error("messages", messages.error()));
  conversation.messages = domain::reconcile_stored_message_pairing(std::move(*messages));

  std::optional<std::string> gist_text;
  if (auto r = optional_text(kGist, gist_text); !r) return fail(r.error());
  if (gist_text) {
    auto gist = domain::gist_from_json_text(*gist_text);
    if (!gist) return fail(deserialize_error("gist", gist.error()));
    conversation.gist = std::move(*gist);
  }

  if (auto r = optional_text(kProviderId, conversation.provider_id); !r) return fail(r.error());
  if (auto r = optional_value(kContextUsage, "context_usage", conversation.context_usage); !r) {
    return fail(r.error());
  }

  auto compacted_at = integer_column(row, kLastCompactedAt);
  if (!compacted_at) return fail(read_error(kLastCompactedAt, compacted_at.error()));
  if (*compacted_at) {
    if (**compacted_at < 0) {
      return fail(fs_error(fmt::format("Invalid last_context_compacted_at for conversation {}: {}",
                                       cid, **compacted_at)));
    }
    conversation.last_context_compacted_at = static_cast<std::uint64_t>(**compacted_at);
  }

  if (auto r = optional_value(kLastCompaction, "last_context_compaction",
                              conversation.last_context_compaction);
      !r) {
    return fail(r.error());
  }
  if (auto r = optional_value(kMetadata, "metadata", conversation.metadata); !r) {
    return fail(r.error());
  }
  if (auto r = optional_value(kSessionSnapshot, "session_snapshot", conversation.session_snapshot);
      !r) {
    return fail(r.error());
  }

  std::optional<std::string> lifecycle_text;
  if (auto r = optional_text(kLifecycle, lifecycle_text); !r) return fail(r.error());
  auto lifecycle = domain::lifecycle_from_db_value(lifecycle_text, cid);
  if (!lifecycle) return fail(lifecycle.error());
  conversation.lifecycle = *lifecycle;

  if (auto r = optional_text(kArchivedAt, conversation.archived_at); !r) return fail(r.error());
  return conversation;
}

// ---- Operations on an open database (its mutex held) -----------------------------------------

Result<std::optional<RawRow>> fetch_row(Database& db, std::string_view id) {
  SQLite::Statement* statement = nullptr;
  try {
    statement = &cached_statement(db, db.load_statement, load_sql());
  } catch (const std::exception& error) {
    return fail(fs_error(
        fmt::format("Failed to prepare conversation load query for {}: {}", id, error.what())));
  }
  StatementReset reset{statement};
  try {
    statement->bind(1, std::string(id));
  } catch (const std::exception& error) {
    return fail(fs_error(
        fmt::format("Failed to query conversation {} from database: {}", id, error.what())));
  }
  try {
    if (!statement->executeStep()) return std::optional<RawRow>();
    return std::optional(copy_row(*statement, false));
  } catch (const std::exception& error) {
    return fail(fs_error(fmt::format("Failed to read conversation {} row: {}", id, error.what())));
  }
}

Result<std::vector<RawRow>> fetch_rows(Database& db,
                                       std::optional<ConversationLifecycle> lifecycle) {
  SQLite::Statement* statement = nullptr;
  try {
    statement = lifecycle ? &cached_statement(db, db.list_lifecycle_statement, list_lifecycle_sql())
                          : &cached_statement(db, db.list_all_statement, list_all_sql());
  } catch (const std::exception& error) {
    return fail(
        fs_error(fmt::format("Failed to prepare conversation list query: {}", error.what())));
  }
  StatementReset reset{statement};
  try {
    if (lifecycle) statement->bind(1, std::string(domain::lifecycle_word(*lifecycle)));
  } catch (const std::exception& error) {
    return fail(
        fs_error(fmt::format("Failed to query conversations from database: {}", error.what())));
  }
  std::vector<RawRow> rows;
  try {
    while (statement->executeStep()) rows.push_back(copy_row(*statement, true));
  } catch (const std::exception& error) {
    return fail(fs_error(fmt::format("Failed to read conversation rows: {}", error.what())));
  }
  return rows;
}

std::optional<std::string> dump_optional(const std::optional<nlohmann::json>& value) {
  if (!value) return std::nullopt;
  return core::dump_json(*value);
}

Result<void> save_locked(Database& db, const Conversation& conversation) {
  // Every field is already valid text or JSON, so serialising cannot fail.
  std::string messages = domain::messages_to_json_text(conversation.messages);
  std::optional<std::string> gist;
  if (conversation.gist) gist = domain::gist_to_json_text(*conversation.gist);
  auto context_usage = dump_optional(conversation.context_usage);
  auto last_compaction = dump_optional(conversation.last_context_compaction);
  auto metadata = dump_optional(conversation.metadata);
  auto snapshot = dump_optional(conversation.session_snapshot);
  for (const std::optional<std::string>* text :
       {&gist, &context_usage, &last_compaction, &metadata, &snapshot}) {
    if (!*text) continue;
    if (auto checked = core::check_json_text_depth(**text); !checked) {
      return fail(fs_error(
          fmt::format("Failed to save conversation {}: {}", conversation.id, checked.error())));
    }
  }
  if (auto checked = core::check_json_text_depth(messages); !checked) {
    return fail(fs_error(
        fmt::format("Failed to save conversation {}: {}", conversation.id, checked.error())));
  }
  std::optional<std::string> archived_at;
  if (conversation.lifecycle == ConversationLifecycle::Archived) {
    archived_at = conversation.archived_at;
  }
  if (conversation.last_context_compacted_at &&
      *conversation.last_context_compacted_at >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(
        fs_error(fmt::format("last_context_compacted_at out of range for conversation {}: {}",
                             conversation.id, *conversation.last_context_compacted_at)));
  }

  auto save_failed = [&](const std::exception& error) {
    return fs_error(fmt::format("Failed to save conversation {} to database: {}", conversation.id,
                                error.what()));
  };
  SQLite::Statement* statement = nullptr;
  try {
    statement = &cached_statement(db, db.save_statement, kSaveSql);
  } catch (const std::exception& error) {
    return fail(save_failed(error));
  }
  StatementReset reset{statement};
  auto bind_optional = [&](int index, const std::optional<std::string>& value) {
    if (value) {
      statement->bindNoCopy(index, *value);
    } else {
      statement->bind(index);
    }
  };
  try {
    statement->bindNoCopy(1, conversation.id);
    statement->bindNoCopy(2, conversation.model_id);
    statement->bindNoCopy(3, conversation.created_at);
    statement->bindNoCopy(4, conversation.updated_at);
    statement->bindNoCopy(5, conversation.title);
    statement->bindNoCopy(6, messages);
    bind_optional(7, gist);
    bind_optional(8, conversation.provider_id);
    bind_optional(9, context_usage);
    if (conversation.last_context_compacted_at) {
      statement->bind(10, static_cast<std::int64_t>(*conversation.last_context_compacted_at));
    } else {
      statement->bind(10);
    }
    bind_optional(11, last_compaction);
    bind_optional(12, metadata);
    bind_optional(13, snapshot);
    statement->bind(14, std::string(domain::lifecycle_word(conversation.lifecycle)));
    bind_optional(15, archived_at);
    statement->exec();
  } catch (const std::exception& error) {
    return fail(save_failed(error));
  }
  return {};
}

Result<Conversation> load_locked(Database& db, std::string_view id) {
  auto row = fetch_row(db, id);
  if (!row) return fail(row.error());
  if (!*row) return fail(not_found(id));
  return row_to_conversation(**row);
}

// Decodes the rows in order, leaving out (and logging) every row that cannot be read.
std::vector<Conversation> decode_rows(const std::vector<RawRow>& rows) {
  std::vector<Conversation> conversations;
  conversations.reserve(rows.size());
  for (const auto& row : rows) {
    auto conversation = row_to_conversation(row);
    if (conversation) {
      conversations.push_back(std::move(*conversation));
      continue;
    }
    const auto& id_column = row.columns[kId];
    std::string id = id_column.type == SQLITE_TEXT ? core::to_valid_utf8(id_column.text)
                                                   : fmt::format("<rowid {}>", row.rowid);
    core::Logger().record("WARN",
                          fmt::format("Conversation list skipped an unreadable conversation: "
                                      "conversation_id={}, error={}",
                                      id, conversation.error().to_string()));
  }
  return conversations;
}

}  // namespace

// ---- ConversationRepository --------------------------------------------------------------------

Result<ConversationConnection> ConversationRepository::connect() const {
  auto db = shared_read_write(data_dir_);
  if (!db) return fail(db.error());
  return ConversationConnection(std::move(*db));
}

Result<std::optional<ConversationConnection>> ConversationRepository::connect_read_only() const {
  auto db = shared_read_only(data_dir_);
  if (!db) return fail(db.error());
  if (!*db) return std::optional<ConversationConnection>();
  return std::optional(ConversationConnection(std::move(**db)));
}

Result<void> ConversationRepository::save_conversation(const Conversation& conversation) const {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  auto& db = conn->db();
  std::lock_guard lock(db.mutex);
  return save_locked(db, conversation);
}

Result<Conversation> ConversationRepository::load_conversation_from_conn(
    ConversationConnection& conn, std::string_view id) {
  auto& db = conn.db();
  std::optional<RawRow> raw;
  {
    std::lock_guard lock(db.mutex);
    auto row = fetch_row(db, id);
    if (!row) return fail(row.error());
    raw = std::move(*row);
  }
  if (!raw) return fail(not_found(id));
  return row_to_conversation(*raw);
}

Result<std::vector<Conversation>> ConversationRepository::list_conversations_from_conn(
    ConversationConnection& conn, std::optional<ConversationLifecycle> lifecycle) {
  auto& db = conn.db();
  std::vector<RawRow> rows;
  {
    std::lock_guard lock(db.mutex);
    auto fetched = fetch_rows(db, lifecycle);
    if (!fetched) return fail(fetched.error());
    rows = std::move(*fetched);
  }
  return decode_rows(rows);
}

Result<Conversation> ConversationRepository::load_conversation(std::string_view id) const {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  return load_conversation_from_conn(*conn, id);
}

Result<std::vector<Conversation>> ConversationRepository::list_conversations(
    std::optional<ConversationLifecycle> lifecycle) const {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  return list_conversations_from_conn(*conn, lifecycle);
}

Result<Conversation> ConversationRepository::load_conversation_read_only(
    std::string_view id) const {
  auto conn = connect_read_only();
  if (!conn) return fail(conn.error());
  if (!*conn) return fail(not_found(id));
  return load_conversation_from_conn(**conn, id);
}

Result<std::vector<Conversation>> ConversationRepository::list_conversations_read_only() const {
  auto conn = connect_read_only();
  if (!conn) return fail(conn.error());
  if (!*conn) return std::vector<Conversation>();
  return list_conversations_from_conn(**conn, ConversationLifecycle::Active);
}

Result<void> ConversationRepository::set_conversation_lifecycle(
    std::string_view id, ConversationLifecycle lifecycle,
    std::optional<std::string> archived_at) const {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  if (lifecycle == ConversationLifecycle::Active) archived_at.reset();
  auto& db = conn->db();
  std::lock_guard lock(db.mutex);
  try {
    SQLite::Statement statement(
        *db.db, "UPDATE conversations SET lifecycle = ?2, archived_at = ?3 WHERE id = ?1");
    statement.bind(1, std::string(id));
    statement.bind(2, std::string(domain::lifecycle_word(lifecycle)));
    if (archived_at) {
      statement.bind(3, *archived_at);
    } else {
      statement.bind(3);
    }
    if (statement.exec() == 0) return fail(not_found(id));
  } catch (const std::exception& error) {
    return fail(fs_error(
        fmt::format("Failed to update lifecycle for conversation {}: {}", id, error.what())));
  }
  return {};
}

Result<void> ConversationRepository::delete_conversation(std::string_view id) const {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  auto& db = conn->db();
  std::lock_guard lock(db.mutex);
  try {
    SQLite::Statement statement(*db.db, "DELETE FROM conversations WHERE id = ?1");
    statement.bind(1, std::string(id));
    if (statement.exec() == 0) return fail(not_found(id));
  } catch (const std::exception& error) {
    return fail(fs_error(
        fmt::format("Failed to delete conversation {} from database: {}", id, error.what())));
  }
  return {};
}

Result<Conversation> ConversationRepository::update_conversation(
    std::string_view id, const std::function<void(Conversation&)>& change) const {
  auto updated = update_conversation_guarded(id, [&](Conversation& conversation) {
    change(conversation);
    return ChangeDecision::Save;
  });
  if (!updated) return fail(updated.error());
  return std::move(updated->conversation);
}

Result<ConversationRepository::GuardedUpdate> ConversationRepository::update_conversation_guarded(
    std::string_view id, const std::function<ChangeDecision(Conversation&)>& change) const {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  auto& db = conn->db();
  std::lock_guard lock(db.mutex);
  // BEGIN IMMEDIATE takes the write lock before the read, so no other writer can slip in
  // between; it waits for a busy database like every other statement.
  try {
    db.db->exec("BEGIN IMMEDIATE");
  } catch (const std::exception& error) {
    return fail(
        fs_error(fmt::format("Failed to save conversation {} to database: {}", id, error.what())));
  }
  auto rollback = [&] { db.db->tryExec("ROLLBACK"); };
  auto conversation = load_locked(db, id);
  if (!conversation) {
    rollback();
    return fail(conversation.error());
  }
  if (change(*conversation) == ChangeDecision::Discard) {
    rollback();
    return GuardedUpdate{std::move(*conversation), false};
  }
  if (auto saved = save_locked(db, *conversation); !saved) {
    rollback();
    return fail(saved.error());
  }
  try {
    db.db->exec("COMMIT");
  } catch (const std::exception& error) {
    rollback();
    return fail(fs_error(fmt::format("Failed to save conversation {} to database: {}",
                                     conversation->id, error.what())));
  }
  return GuardedUpdate{std::move(*conversation), true};
}

Result<std::vector<Conversation>> ConversationRepository::list_conversations_with_metadata_key(
    ConversationLifecycle lifecycle, std::string_view key) const {
  auto conn = connect();
  if (!conn) return fail(conn.error());
  auto& db = conn->db();
  std::vector<RawRow> rows;
  {
    std::lock_guard lock(db.mutex);
    try {
      // json_type gives SQL NULL for a missing member and 'null' for a JSON null one; the CASE
      // keeps json_type away from text that is not JSON, which would fail the whole query.
      SQLite::Statement statement(
          *db.db, "SELECT " + select_columns() +
                      ", rowid FROM conversations WHERE lifecycle = ?1 AND CASE WHEN "
                      "json_valid(metadata_json) THEN CASE WHEN json_type(metadata_json) = "
                      "'object' THEN json_type(metadata_json, ?2) END END IS NOT NULL "
                      "ORDER BY updated_at DESC");
      statement.bind(1, std::string(domain::lifecycle_word(lifecycle)));
      // A quoted member name, so dots or brackets in the key are taken literally (keys are
      // plain words; a double quote cannot be written in such a path).
      std::string path = "$.\"" + std::string(key) + "\"";
      statement.bind(2, path);
      while (statement.executeStep()) rows.push_back(copy_row(statement, true));
    } catch (const std::exception& error) {
      return fail(
          fs_error(fmt::format("Failed to query conversations from database: {}", error.what())));
    }
  }
  return decode_rows(rows);
}

}  // namespace zentova::infra
