#include "core/log/logger.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::read_file;
using testsupport::TempDir;

// The database of these records is the executable's own (see log_database_test.cpp).
class LogTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path log_path = dir.path() / "zentova.log";
};

TEST(NormalizeLogLevel, Table) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"INFO", "INFO"},    {"info", "INFO"},     {"WARN", "WARN"},       {" warning ", "WARN"},
      {"WaRnInG", "WARN"}, {"error", "ERROR"},   {"\tError\n", "ERROR"}, {"debug", "DEBUG"},
      {"TRACE", "TRACE"},  {"", "INFO"},         {"   ", "INFO"},        {"fatal", "INFO"},
      {"notice", "INFO"},  {"WARN ING", "INFO"}, {"errors", "INFO"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_log_level(c.input), c.expected) << c.input;
}

TEST_F(LogTest, LoggerPathFromEnvironment) {
  {
    ScopedEnv env("ZENTOVA_LOG_PATH", "  /var/tmp/x.log \t");
    EXPECT_EQ(Logger().path(), "/var/tmp/x.log");
  }
  for (std::optional<std::string> blank :
       {std::optional<std::string>("   "), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    ScopedEnv env("ZENTOVA_LOG_PATH", blank);
    EXPECT_EQ(Logger().path(), "/tmp/zentova.log");
  }
}

TEST_F(LogTest, TextLineIsTrimmedAndTagged) {
  ScopedEnv env("ZENTOVA_LOG_PATH", log_path.string());
  Logger logger;
  logger.record(" warning ", "  disk almost full \n");
  logger.record("ERROR", "boom");
  logger.record("fatal", "odd level");
  logger.record("", "no level");
  EXPECT_EQ(read_file(log_path),
            "[WARN] disk almost full\n[ERROR] boom\n[INFO] odd level\n[INFO] no level\n");
}

TEST_F(LogTest, BlankMessagesWriteNothing) {
  int forwarded = 0;
  set_tracing_forward_hook([&](TracingLevel, std::string_view, std::string_view) { ++forwarded; });
  Logger logger(log_path.string());
  for (const char* level : {"INFO", "ERROR", "", "warn"}) {
    logger.record(level, "");
    logger.record(level, " \t\n ");
  }
  set_tracing_forward_hook(nullptr);
  EXPECT_FALSE(fs::exists(log_path));
  EXPECT_EQ(forwarded, 0);
}

TEST_F(LogTest, TextLogIsPrivateToTheUser) {
  const mode_t old_mask = ::umask(0);
  Logger(log_path.string()).record("INFO", "secret tool output");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(log_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogTest, SymlinkAtLogPathIsNotFollowed) {
  const fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "original";
  fs::create_symlink(victim, log_path);
  Logger(log_path.string()).record("INFO", "should not land in the victim");
  EXPECT_EQ(read_file(victim), "original");
  EXPECT_TRUE(fs::is_symlink(log_path));

  // A dangling symlink is not followed to create its target either.
  const fs::path dangling = dir.path() / "dangling.log";
  fs::create_symlink(dir.path() / "created-through-link", dangling);
  Logger(dangling.string()).record("INFO", "x");
  EXPECT_FALSE(fs::exists(dir.path() / "created-through-link"));
}

TEST_F(LogTest, FifoAtLogPathDoesNotBlock) {
  ASSERT_EQ(::mkfifo(log_path.c_str(), 0600), 0);
  // Nobody reads the FIFO: a blocking open would hang here.
  Logger(log_path.string()).record("INFO", "x");
  SUCCEED();
}

TEST_F(LogTest, UnwritableTextLogIsIgnored) {
  Logger(dir.path() / "missing" / "folder.log").record("ERROR", "still fine");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(ForwardToTracing, EnvironmentSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool expected;
  } cases[] = {
      {std::nullopt, true}, {"1", true},      {"yes", true}, {"anything", true},
      {"", false},          {"   ", false},   {"0", false},  {"no", false},
      {" OFF ", false},     {"False", false}, {"NO", false}, {"nope", true},
  };
  for (const auto& c : cases) {
    ScopedEnv env("APP_LOGGER_FORWARD_TO_TRACING", c.value);
    EXPECT_EQ(log_forward_to_tracing_enabled(), c.expected) << c.value.value_or("<unset>");
  }
}

TEST_F(LogTest, ForwardedRecordsReachTheHook) {
  struct Seen {
    TracingLevel level;
    std::string target;
    std::string message;
  };
  std::vector<Seen> seen;
  set_tracing_forward_hook([&](TracingLevel level, std::string_view target, std::string_view m) {
    seen.push_back({level, std::string(target), std::string(m)});
  });
  Logger logger(log_path.string());
  {
    ScopedEnv env("APP_LOGGER_FORWARD_TO_TRACING", std::nullopt);
    logger.record("warning", "  w  ");
    logger.record("error", "e");
    logger.record("trace", "t");
    logger.record("bogus", "i");
  }
  {
    ScopedEnv env("APP_LOGGER_FORWARD_TO_TRACING", "off");
    logger.record("error", "not forwarded");
  }
  set_tracing_forward_hook(nullptr);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].level, TracingLevel::Warn);
  EXPECT_EQ(seen[0].target, "zentova.logger");
  EXPECT_EQ(seen[0].message, "w");
  EXPECT_EQ(seen[1].level, TracingLevel::Error);
  EXPECT_EQ(seen[2].level, TracingLevel::Trace);
  EXPECT_EQ(seen[3].level, TracingLevel::Info);
  // Text log still got the record that was not forwarded.
  EXPECT_NE(read_file(log_path).find("[ERROR] not forwarded\n"), std::string::npos);
}

TEST_F(LogTest, FrontendEvents) {
  ScopedEnv env("ZENTOVA_LOG_PATH", log_path.string());
  log_frontend_event("info", "page loaded", std::nullopt, std::nullopt);
  log_frontend_event("WARN", "slow", "chat-view", "main");
  log_frontend_event("Error", "crash", std::nullopt, "settings");
  log_frontend_event("warning", "not a warn word", "ctx", "");
  log_frontend_event("debug", "  padded  ", "", "w");
  log_frontend_event(" warn", "leading blank is kept in the level", "c", "w");
  EXPECT_EQ(read_file(log_path),
            "[INFO] [frontend][unknown][unknown] page loaded\n"
            "[WARN] [frontend][main][chat-view] slow\n"
            "[ERROR] [frontend][settings][unknown] crash\n"
            "[INFO] [frontend][][ctx] not a warn word\n"
            "[INFO] [frontend][w][]   padded\n"
            "[INFO] [frontend][w][c] leading blank is kept in the level\n");
}

TEST_F(LogTest, ConcurrentRecordsKeepWholeLines) {
  Logger logger(log_path.string());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        logger.record("INFO", "thread " + std::to_string(t) + " " + std::string(100, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(read_file(log_path));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    EXPECT_EQ(line.rfind("[INFO] thread ", 0), 0u);
    EXPECT_EQ(line.size(), std::string("[INFO] thread 0 ").size() + 100);
  }
  EXPECT_EQ(count, 1600);
}

}  // namespace
}  // namespace zentova::core
