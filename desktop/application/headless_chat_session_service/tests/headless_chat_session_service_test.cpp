#include "desktop/application/headless_chat_session_service/headless_chat_session_service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testsupport/temp_home.hpp"

namespace zentova::app::headless_chat {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> types_of(const SessionRecord& record) {
  std::vector<std::string> out;
  for (const auto& event : record.events) out.push_back(event.type);
  return out;
}

class LedgerTest : public ::testing::Test {
 protected:
  std::filesystem::path dir() const { return home_.path() / "ledger"; }
  HeadlessChatSessionService& ledger() { return ledger_; }

  testsupport::TempDir home_;
  HeadlessChatSessionService ledger_{home_.path() / "ledger", 0ms};
};

TEST(SessionIdTest, SanitiserKeepsSafeIdsAndRefusesTheRest) {
  const std::pair<std::string, std::string> accepted[] = {
      {"  run-1 ", "run-1"}, {"2026-12-17T23:10:55.123_x", "2026-12-17T23:10:55.123_x"}};
  for (const auto& [raw, clean] : accepted) EXPECT_EQ(sanitize_session_id(raw).value(), clean);
  const std::string empty = "Headless chat session id cannot be empty.";
  const std::string only =
      "Headless chat session id may only contain letters, numbers, '.', '_', ':', or '-'.";
  const std::pair<std::string, std::string> refused[] = {
      {"", empty}, {"   ", empty}, {"a/b", only}, {"a b", only}, {"é", only}, {"../x", only}};
  for (const auto& [raw, error] : refused) {
    auto result = sanitize_session_id(raw);
    ASSERT_FALSE(result) << raw;
    EXPECT_EQ(result.error(), error) << raw;
  }
}

TEST_F(LedgerTest, LifecycleNumbersEventsAndWritesPrivateFilesInFieldOrder) {
  ASSERT_TRUE(ledger().prewarm(" s1 ", "p", "m", std::string("/w")));
  auto running = ledger().mark_running("s1", "p", "m", std::nullopt);
  ASSERT_TRUE(running);
  EXPECT_EQ(running->process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(running->working_dir);
  EXPECT_TRUE(running->events.back().payload["workingDir"].is_null());
  auto done = ledger().complete("s1", 7);
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->process_id);
  EXPECT_EQ(types_of(*done),
            (std::vector<std::string>{"prewarmed", "run_started", "run_completed"}));
  for (std::size_t i = 0; i < done->events.size(); ++i) EXPECT_EQ(done->events[i].sequence, i + 1);

  const auto path = dir() / "s1.json";
  struct stat file {};
  ASSERT_EQ(::stat(path.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  struct stat folder {};
  ASSERT_EQ(::stat(dir().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  const std::string text = read_text(path);
  EXPECT_LT(text.find("\"schemaVersion\""), text.find("\"sessionId\""));
  EXPECT_LT(text.find("\"modelId\""), text.find("\"createdAt\""));
  EXPECT_EQ(text.find("\"processId\": "),
            text.find("\"processId\": " + std::to_string(::getpid())));
  EXPECT_EQ(text.find("closedAt"), std::string::npos);
}

TEST_F(LedgerTest, MissingSessionsAreReportedByEveryOperationThatNeedsOne) {
  const std::string missing = "Headless chat session 'nope' does not exist.";
  EXPECT_EQ(ledger().complete("nope", 1).error(), missing);
  EXPECT_EQ(ledger().fail("nope", "x").error(), missing);
  EXPECT_EQ(ledger().read("nope").error(), missing);
  EXPECT_EQ(ledger().close("nope").error(), missing);
  EXPECT_EQ(ledger().append_event("nope", "chat_text_delta", json::object()).error(), missing);
  auto stop = ledger().request_stop("nope");
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->found);
  EXPECT_EQ(stop_effect_text(stop->effect), "missing_ledger");
  EXPECT_FALSE(std::filesystem::exists(dir() / "nope.json"));
}

TEST_F(LedgerTest, StopEffectsFollowTheStatusAndTheRecordedProcess) {
  ASSERT_TRUE(ledger().mark_running("mine", "p", "m", std::nullopt));
  auto own = ledger().request_stop("mine");
  EXPECT_EQ(stop_effect_text(own->effect), "current_process");
  EXPECT_EQ(own->status, SessionStatus::StopRequested);

  ASSERT_TRUE(ledger().prewarm("warm", "p", "m", std::nullopt));
  EXPECT_EQ(stop_effect_text(ledger().request_stop("warm")->effect), "intent_only");

  ASSERT_TRUE(ledger().mark_running("done", "p", "m", std::nullopt));
  ASSERT_TRUE(ledger().complete("done", 1));
  auto finished = ledger().request_stop("done");
  EXPECT_EQ(stop_effect_text(finished->effect), "already_finished");
  EXPECT_EQ(finished->status, SessionStatus::Completed);
  EXPECT_EQ(ledger().read("done")->events.back().type, "stop_requested");
}

TEST_F(LedgerTest, CloseReturnsTheClosedRecordAndRemovesTheFile) {
  ASSERT_TRUE(ledger().prewarm("c", "p", "m", std::nullopt));
  auto closed = ledger().close("c");
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->status, SessionStatus::Closed);
  EXPECT_TRUE(closed->closed_at);
  EXPECT_EQ(closed->events.back().type, "closed");
  EXPECT_FALSE(std::filesystem::exists(dir() / "c.json"));
  EXPECT_EQ(ledger().close("c").error(), "Headless chat session 'c' does not exist.");
}

TEST_F(LedgerTest, StoredFilesAreCheckedBeforeUse) {
  const std::string base =
      R"("sessionId":"x","status":"running","updatedAt":1,"events":[{"sequence":41,"timestamp":1,"type":"t","payload":{}}])";
  struct Case {
    std::string text;
    std::string error_start;  // empty: readable
  };
  const Case cases[] = {
      {"{\"schemaVersion\":2,\"createdAt\":1," + base + "}",
       "Unsupported headless chat session schema version 2"},
      {"{\"schemaVersion\":1," + base + "}",
       "Invalid headless chat session ledger: missing field `createdAt`"},
      {"{\"schemaVersion\":1,\"createdAt\":1,\"status\":\"running\"," + base + "}",
       "Invalid headless chat session ledger: "},
      {"{\"schemaVersion\":1,\"createdAt\":1,\"sessionId\":\"x\",\"status\":\"paused\","
       "\"updatedAt\":1}",
       "Invalid headless chat session ledger: unknown variant `paused`"},
      {"not json", "Invalid headless chat session ledger: "},
  };
  for (const auto& c : cases) {
    write_text(dir() / "x.json", c.text);
    auto read = ledger().read("x");
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().rfind(c.error_start, 0), 0u) << read.error();
    // A damaged record is never replaced by a guess.
    EXPECT_FALSE(ledger().append_event("x", "chat_text_delta", json::object()));
    EXPECT_EQ(read_text(dir() / "x.json"), c.text);
  }
  write_text(dir() / "x.json", "{\"schemaVersion\":1,\"createdAt\":1," + base + "}");
  ASSERT_TRUE(ledger().append_event("x", "chat_text_delta", json::object()));
  EXPECT_EQ(ledger().read("x")->events.back().sequence, 42u);
}

TEST(LedgerBufferingTest, BufferedEventsKeepOrderAndAnotherWritersStop) {
  testsupport::TempDir home;
  HeadlessChatSessionService runner(home.path(), std::chrono::hours(1));
  HeadlessChatSessionService other(home.path(), 0ms);
  ASSERT_TRUE(runner.mark_running("s", "p", "m", std::nullopt));
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(runner.append_event("s", "chat_text_delta", {{"text", std::to_string(i)}}));
  }
  // The first event went out at once; the rest wait for a flush.
  EXPECT_EQ(other.read("s")->events.size(), 2u);
  // Another process asks for a stop meanwhile; the runner's flush must not lose it.
  ASSERT_EQ(other.request_stop("s")->status, SessionStatus::StopRequested);
  auto status = runner.current_status("s");
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, SessionStatus::StopRequested);
  auto record = other.read("s").value();
  ASSERT_EQ(record.events.size(), 52u);
  for (std::size_t i = 0; i < record.events.size(); ++i)
    EXPECT_EQ(record.events[i].sequence, i + 1);
  EXPECT_EQ(record.events[2].type, "stop_requested");
  EXPECT_EQ(record.events[3].payload["text"], "1");
  EXPECT_EQ(record.events.back().payload["text"], "49");
  // A status change writes what is buffered first.
  ASSERT_TRUE(runner.append_event("s", "chat_complete", json::object()));
  EXPECT_EQ(runner.complete("s", 2)->events.back().type, "run_completed");
  EXPECT_EQ(other.read("s")->events.rbegin()[1].type, "chat_complete");
}

TEST(LedgerBufferingTest, KilledWriterLeavesAReadableRecord) {
  testsupport::TempDir home;
  {
    HeadlessChatSessionService setup(home.path(), 0ms);
    ASSERT_TRUE(setup.mark_running("k", "p", "m", std::nullopt));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HeadlessChatSessionService writer(home.path(), 0ms);
    for (int i = 0;; ++i) {
      (void)writer.append_event("k", "chat_text_delta", {{"text", std::string(2000, 'x')}});
    }
  }
  std::this_thread::sleep_for(300ms);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  HeadlessChatSessionService reader(home.path(), 0ms);
  auto record = reader.read("k");
  ASSERT_TRUE(record) << record.error();
  EXPECT_GT(record->events.size(), 1u);
  ASSERT_TRUE(reader.complete("k", 0));
}

}  // namespace
}  // namespace zentova::app::headless_chat
