#include "core/log/log_sink.hpp"

#include <SQLiteCpp/SQLiteCpp.h>
#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <thread>

#include "core/fs/paths.hpp"
#include "core/fs/private_paths.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"

namespace zentova::core {
namespace {

constexpr auto kAtExitFlushBound = std::chrono::milliseconds(300);

constexpr const char* kSchemaSql =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS app_logs ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "timestamp TEXT NOT NULL, "
    "level TEXT NOT NULL, "
    "target TEXT, "
    "message TEXT NOT NULL, "
    "raw_line TEXT NOT NULL, "
    "created_at TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_app_logs_timestamp ON app_logs(timestamp DESC);"
    "CREATE INDEX IF NOT EXISTS idx_app_logs_level_time ON app_logs(level, timestamp DESC);";

constexpr const char* kInsertSql =
    "INSERT INTO app_logs (timestamp, level, target, message, raw_line, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// The bounded queue between producers and the writer thread. Besides entries it carries flush
// requests, so that exit can ask the writer to write out what it holds right away.
class LogQueue {
 public:
  bool try_send(QueuedLogEntry&& entry) {
    {
      std::lock_guard lock(mutex_);
      if (items_.size() >= LOG_QUEUE_CAPACITY) return false;
      items_.push_back(std::move(entry));
      size_.store(items_.size(), std::memory_order_relaxed);
    }
    ready_.notify_one();
    return true;
  }

  // A lock-free early answer for producers: when the queue is full (the writer is stalled)
  // they skip building the entry and never touch the mutex the writer uses.
  bool looks_full() const { return size_.load(std::memory_order_relaxed) >= LOG_QUEUE_CAPACITY; }

  enum class Wait { Entry, Flush, Timeout };

  // Waits up to `timeout` for an entry or a flush request.
  Wait next(std::chrono::milliseconds timeout, QueuedLogEntry& out, std::uint64_t& flush_ticket) {
    std::unique_lock lock(mutex_);
    const bool woke = ready_.wait_for(
        lock, timeout, [&] { return !items_.empty() || flush_requested_ > flush_done_; });
    if (!woke) return Wait::Timeout;
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      size_.store(items_.size(), std::memory_order_relaxed);
      return Wait::Entry;
    }
    flush_ticket = flush_requested_;
    return Wait::Flush;
  }

  void flush_done(std::uint64_t ticket) {
    {
      std::lock_guard lock(mutex_);
      if (ticket > flush_done_) flush_done_ = ticket;
    }
    flushed_.notify_all();
  }

  // Asks the writer to drain the queue and write its batch; waits at most `timeout`.
  void request_flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++flush_requested_;
    ready_.notify_one();
    flushed_.wait_for(lock, timeout, [&] { return flush_done_ >= ticket; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable flushed_;
  std::deque<QueuedLogEntry> items_;
  std::atomic<std::size_t> size_{0};
  std::uint64_t flush_requested_ = 0;
  std::uint64_t flush_done_ = 0;
};

std::mutex& hook_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::function<void()>& before_flush_hook() {
  static auto* hook = new std::function<void()>();
  return *hook;
}

void run_before_flush_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = before_flush_hook();
  }
  if (hook) hook();
}

void run_log_sink_worker(LogQueue* queue, std::string db_path) {
  ::pthread_setname_np(::pthread_self(), "app-log-sink");
  std::vector<QueuedLogEntry> batch;
  batch.reserve(LOG_BATCH_SIZE);

  std::unique_ptr<SQLite::Database> db = open_log_database(db_path);

  // The queue is never closed (its sender lives in a process-wide slot), so this runs until the
  // process ends.
  for (;;) {
    QueuedLogEntry entry;
    std::uint64_t ticket = 0;
    switch (queue->next(LOG_BATCH_IDLE, entry, ticket)) {
      case LogQueue::Wait::Entry:
        batch.push_back(std::move(entry));
        if (batch.size() >= LOG_BATCH_SIZE) flush_logs_batch(db.get(), batch);
        break;
      case LogQueue::Wait::Timeout:
        flush_logs_batch(db.get(), batch);
        break;
      case LogQueue::Wait::Flush:
        flush_logs_batch(db.get(), batch);
        queue->flush_done(ticket);
        break;
    }
  }
}

// Kept for the life of the process and never destroyed: the detached writer thread and the
// atexit flush may run while static objects are being torn down.
LogQueue* start_log_sink() {
  auto* queue = new LogQueue();
  try {
    std::thread(run_log_sink_worker, queue, log_database_path()).detach();
  } catch (...) {
    return nullptr;  // the queue leaks; it is tiny and this happens at most once
  }
  std::atexit([] { flush_logs_at_exit(kAtExitFlushBound); });
  return queue;
}

LogQueue* log_queue_if_started(bool start) {
  static std::atomic<LogQueue*> started{nullptr};
  if (!start) return started.load(std::memory_order_acquire);
  static LogQueue* const queue = [] {
    LogQueue* q = start_log_sink();
    started.store(q, std::memory_order_release);
    return q;
  }();
  return queue;
}

}  // namespace

std::string log_database_path() {
  if (const char* value = std::getenv("APP_LOG_SQLITE_PATH");
      value != nullptr && is_valid_utf8(value) && !is_blank(value)) {
    return trim(value);
  }
  return (home_dir() / ".zentova" / "observability" / "app-logs.sqlite").string();
}

bool log_queue_accepting() {
  LogQueue* queue = log_queue_if_started(true);
  return queue != nullptr && !queue->looks_full();
}

bool enqueue_log_entry(QueuedLogEntry&& entry) {
  LogQueue* queue = log_queue_if_started(true);
  return queue != nullptr && queue->try_send(std::move(entry));
}

void flush_logs_at_exit(std::chrono::milliseconds timeout) {
  if (LogQueue* queue = log_queue_if_started(false)) queue->request_flush(timeout);
}

std::unique_ptr<SQLite::Database> open_log_database(const std::string& path) {
  // The records hold tool inputs and outputs: the folder and the database files are private,
  // and a database someone else owns is not written.
  std::vector<std::string> tightened;
  auto note = [&](std::string_view message) { tightened.emplace_back(message); };
  const std::filesystem::path file(path);
  if (file.has_parent_path()) {
    if (!create_private_dirs(file.parent_path(), file.parent_path(), note)) return nullptr;
  }
  if (!create_private_database_file(file, note)) return nullptr;
  // Recorded once this thread is ready to write them.
  for (const auto& message : tightened) Logger().record("WARN", message);
  try {
    auto db =
        std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db->exec(kSchemaSql);
    return db;
  } catch (...) {
    return nullptr;
  }
}

void flush_logs_batch(SQLite::Database* db, std::vector<QueuedLogEntry>& batch) {
  if (batch.empty()) return;
  struct ClearOnExit {
    std::vector<QueuedLogEntry>& batch;
    ~ClearOnExit() { batch.clear(); }
  } clear_on_exit{batch};
  if (db == nullptr) return;
  run_before_flush_hook();

  try {
    db->exec("BEGIN DEFERRED");
  } catch (...) {
    return;
  }
  try {
    {
      SQLite::Statement insert(*db, kInsertSql);
      for (const QueuedLogEntry& entry : batch) {
        insert.bind(1, entry.timestamp);
        insert.bind(2, entry.level);
        if (entry.target) {
          insert.bind(3, *entry.target);
        } else {
          insert.bind(3);
        }
        insert.bind(4, entry.message);
        insert.bind(5, entry.raw_line);
        insert.bind(6, entry.timestamp);
        insert.exec();
        insert.reset();
      }
    }
    db->exec("COMMIT");
  } catch (...) {
    try {
      if (!db->getHandle() || sqlite3_get_autocommit(db->getHandle()) == 0) db->exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void set_log_sink_before_flush_hook(std::function<void()> hook) {
  std::lock_guard lock(hook_mutex());
  before_flush_hook() = std::move(hook);
}

}  // namespace zentova::core
