#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/log/log_sink.hpp"
#include "core/log/logger.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

constexpr const char* kChildVar = "ZENTOVA_LOG_TEST_AT_EXIT_CHILD";

// The writer thread reads its database path once per process, so the whole executable shares
// one database in a temporary folder (and one text log), set before any test records.
class LogDatabaseEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kChildVar) != nullptr) return;  // the parent chose the child's paths
    dir_ = std::make_unique<TempDir>("zentova-logdb");
    ::setenv("APP_LOG_SQLITE_PATH", database().c_str(), 1);
    ::setenv("ZENTOVA_LOG_PATH", (dir_->path() / "zentova.log").c_str(), 1);
  }
  static fs::path database() { return dir_->path() / "observability" / "app-logs.sqlite"; }
  static const fs::path& dir() { return dir_->path(); }

 private:
  static inline std::unique_ptr<TempDir> dir_;
};

[[maybe_unused]] auto* const environment =
    ::testing::AddGlobalTestEnvironment(new LogDatabaseEnvironment);

// Runs the sqlite3 program on `db`; one output line per row, columns separated by "|".
std::vector<std::string> sqlite3_rows(const fs::path& db, const std::string& sql) {
  const fs::path script = LogDatabaseEnvironment::dir() / "query.sql";
  std::ofstream(script) << sql << "\n";
  const std::string command =
      "sqlite3 -batch -separator '|' '" + db.string() + "' < '" + script.string() + "'";
  std::vector<std::string> rows;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return rows;
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  return rows;
}

std::vector<std::string> split(const std::string& row) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t bar; (bar = row.find('|', start)) != std::string::npos; start = bar + 1) {
    out.push_back(row.substr(start, bar - start));
  }
  out.push_back(row.substr(start));
  return out;
}

TEST(LogDatabase, RecordsAreStoredAsTheSqlite3ProgramSeesThem) {
  Logger logger;
  logger.record("info", "  dbtest first  ");
  logger.record("Warning", "dbtest second");
  logger.record("ERROR", "dbtest third 'quoted' \u00e9");
  logger.record("INFO", "   ");
  flush_logs_at_exit(std::chrono::seconds(10));

  const fs::path db = LogDatabaseEnvironment::database();
  ASSERT_TRUE(fs::exists(db));
  const auto rows = sqlite3_rows(
      db,
      "SELECT level, target IS NULL, created_at = timestamp, timestamp, message, raw_line "
      "FROM app_logs WHERE message LIKE 'dbtest %' ORDER BY id;");
  ASSERT_EQ(rows.size(), 3u);
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  const char* expected[][3] = {
      {"INFO", "dbtest first", "[INFO] dbtest first"},
      {"WARN", "dbtest second", "[WARN] dbtest second"},
      {"ERROR", "dbtest third 'quoted' \u00e9", "[ERROR] dbtest third 'quoted' \u00e9"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto columns = split(rows[i]);
    ASSERT_EQ(columns.size(), 6u) << rows[i];
    EXPECT_EQ(columns[0], expected[i][0]);
    EXPECT_EQ(columns[1], "1") << "target must be NULL";
    EXPECT_EQ(columns[2], "1") << "created_at must equal timestamp";
    EXPECT_TRUE(std::regex_match(columns[3], stamp)) << columns[3];
    EXPECT_EQ(columns[4], expected[i][1]);
    EXPECT_EQ(columns[5], expected[i][2]);
  }

  EXPECT_EQ(sqlite3_rows(db,
                         "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                         "tbl_name = 'app_logs' ORDER BY name;"),
            (std::vector<std::string>{"idx_app_logs_level_time", "idx_app_logs_timestamp"}));
  EXPECT_EQ(sqlite3_rows(db, "PRAGMA journal_mode;"), (std::vector<std::string>{"wal"}));
  EXPECT_EQ(sqlite3_rows(db,
                         "SELECT name, type, \"notnull\", pk FROM pragma_table_info('app_logs') "
                         "ORDER BY cid;"),
            (std::vector<std::string>{"id|INTEGER|0|1", "timestamp|TEXT|1|0", "level|TEXT|1|0",
                                      "target|TEXT|0|0", "message|TEXT|1|0", "raw_line|TEXT|1|0",
                                      "created_at|TEXT|1|0"}));
}

// Run as a separate process by the next test: records and exits without flushing by hand.
TEST(LogAtExitChild, RecordsAndExits) {
  if (std::getenv(kChildVar) == nullptr) GTEST_SKIP() << "only run as a child process";
  Logger logger;
  for (int i = 0; i < 5; ++i) logger.record("INFO", "short run " + std::to_string(i));
  std::exit(0);
}

TEST(LogDatabase, ShortRunKeepsItsRecordsAtExit) {
  TempDir dir("zentova-logchild");
  const fs::path db = dir.path() / "child.sqlite";
  const std::string command = std::string(kChildVar) + "=1 APP_LOG_SQLITE_PATH='" + db.string() +
                              "' ZENTOVA_LOG_PATH='" + (dir.path() / "child.log").string() + "' '" +
                              fs::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=LogAtExitChild.RecordsAndExits > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(sqlite3_rows(db, "SELECT count(*) FROM app_logs WHERE message LIKE 'short run %';"),
            (std::vector<std::string>{"5"}));
}

QueuedLogEntry entry(const std::string& message) {
  return {"2024-05-01T12:00:00.123+00:00", "INFO", message, "[INFO] " + message, std::nullopt};
}

TEST(LogDatabase, FailedInsertRollsBackTheWholeBatch) {
  TempDir dir("zentova-logbatch");
  const std::string path = (dir.path() / "batch.sqlite").string();
  auto db = open_log_database(path);
  ASSERT_TRUE(db);
  db->exec(
      "CREATE TRIGGER refuse_boom BEFORE INSERT ON app_logs WHEN NEW.message = 'boom' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  std::vector<QueuedLogEntry> batch;
  batch.reserve(LOG_BATCH_SIZE);
  batch.push_back(entry("a"));
  batch.push_back(entry("boom"));
  batch.push_back(entry("c"));
  flush_logs_batch(db.get(), batch);
  EXPECT_TRUE(batch.empty());
  EXPECT_GE(batch.capacity(), LOG_BATCH_SIZE);
  EXPECT_EQ(db->execAndGet("SELECT count(*) FROM app_logs").getInt(), 0);

  // The next batch is written normally.
  batch.push_back(entry("d"));
  batch.push_back(entry("e"));
  flush_logs_batch(db.get(), batch);
  EXPECT_EQ(db->execAndGet("SELECT group_concat(message, ',') FROM app_logs").getString(), "d,e");

  // Without a connection the batch is discarded.
  batch.push_back(entry("f"));
  flush_logs_batch(nullptr, batch);
  EXPECT_TRUE(batch.empty());
}

TEST(LogDatabase, DatabasePathRules) {
  using testsupport::ScopedEnv;
  {
    ScopedEnv env("APP_LOG_SQLITE_PATH", "  /var/tmp/logs.sqlite  ");
    EXPECT_EQ(log_database_path(), "/var/tmp/logs.sqlite");
  }
  ScopedEnv blank("APP_LOG_SQLITE_PATH", "   ");
  {
    ScopedEnv home("HOME", "/home/ada");
    EXPECT_EQ(log_database_path(), "/home/ada/.zentova/observability/app-logs.sqlite");
  }
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(log_database_path(), "./.zentova/observability/app-logs.sqlite");
}

}  // namespace
}  // namespace zentova::core
