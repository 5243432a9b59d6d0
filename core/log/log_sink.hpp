#pragma once

// The database side of the logger: the queue, the writer thread and the batch writer. Only
// logger.cpp, the tests and the benchmarks use this header.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace zentova::core {

inline constexpr std::size_t LOG_BATCH_SIZE = 80;
inline constexpr auto LOG_BATCH_IDLE = std::chrono::milliseconds(900);

struct QueuedLogEntry {
  std::string timestamp;  // RFC 3339 UTC with "+00:00"
  std::string level;
  std::string message;
  std::string raw_line;
  std::optional<std::string> target;
};

// APP_LOG_SQLITE_PATH (trimmed, when set and not blank), else
// <home>/.zentova/observability/app-logs.sqlite.
std::string log_database_path();

// Whether the queue has room, starting the writer thread on first use; when false, an entry
// would be dropped anyway and need not be built. A hint only: enqueue_log_entry decides.
bool log_queue_accepting();

// Hands `entry` to the writer thread, starting it on first use. Never blocks: a full queue or
// a writer that could not start drops the entry. Returns whether it was queued.
bool enqueue_log_entry(QueuedLogEntry&& entry);

// Writes `batch` in one transaction and leaves it empty (capacity kept). Without a connection,
// or on any failure, the batch is discarded; a failure in the middle rolls back the whole batch.
void flush_logs_batch(SQLite::Database* db, std::vector<QueuedLogEntry>& batch);

// Opens the log database and creates its table and indexes; nothing when that fails.
std::unique_ptr<SQLite::Database> open_log_database(const std::string& path);

// Called by the writer thread just before it writes a non-empty batch. Benchmarks use it to
// stall the writer; nothing is installed normally.
void set_log_sink_before_flush_hook(std::function<void()> hook);

}  // namespace zentova::core
