// The turn control commands through the program's command table, dispatched by the IPC test
// driver executable, with the text log read back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

using testing::HasSubstr;

struct DriverReply {
  int exit_code = -1;
  std::string out;  // standard output and standard error together
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct DriverFixture : testing::Test {
  testsupport::TempDir home{"zentova-system-driver"};
  std::string log_path = (home.path() / "zentova.log").string();

  DriverReply drive(const std::string& command, const std::string& args = "") const {
    std::string line = "HOME=" + quoted(home.path().string()) +
                       " ZENTOVA_LOG_PATH=" + quoted(log_path) + " " +
                       quoted(ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver") +
                       " " + command + (args.empty() ? "" : " " + quoted(args)) + " 2>&1";
    DriverReply reply;
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return reply;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) reply.out.append(buffer, n);
    const int status = ::pclose(pipe);
    reply.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    while (!reply.out.empty() && reply.out.back() == '\n') reply.out.pop_back();
    return reply;
  }
  std::string log() const { return testsupport::read_file(log_path); }
};

TEST_F(DriverFixture, ListActiveTurnsIsEmpty) {
  auto reply = drive("list_active_chat_turns");
  EXPECT_EQ(reply.exit_code, 0) << reply.out;
  EXPECT_EQ(reply.out, "[]");
}

TEST_F(DriverFixture, StopOneConversationLogsTheStop) {
  auto reply = drive("stop_agent", R"({"conversationId":"c1"})");
  EXPECT_EQ(reply.exit_code, 0) << reply.out;
  EXPECT_EQ(reply.out, "null");
  EXPECT_THAT(log(), HasSubstr("[INFO] Stopping agent for conversation c1"));
  EXPECT_THAT(log(), HasSubstr("[INFO] Signal stop for conversation c1"));
}

TEST_F(DriverFixture, GlobalStopLogsBothLines) {
  auto reply = drive("stop_agent", "{}");
  EXPECT_EQ(reply.exit_code, 0) << reply.out;
  EXPECT_EQ(reply.out, "null");
  EXPECT_THAT(log(), HasSubstr("[INFO] Stopping all agents (global stop)..."));
  EXPECT_THAT(log(), HasSubstr("[INFO] Signal stop received - stopping all processes"));
}

TEST_F(DriverFixture, NonTextConversationIdIsAnArgumentError) {
  auto reply = drive("stop_agent", R"({"conversationId":5})");
  EXPECT_EQ(reply.exit_code, 1);
  EXPECT_EQ(reply.out,
            "invalid args `conversationId` for command `stop_agent`: invalid type: integer `5`, "
            "expected a string");
  EXPECT_THAT(log(), testing::Not(HasSubstr("Stopping")));
}

}  // namespace
}  // namespace zentova::commands
