// `zentova --cli conversations ...` through the real program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "core/json/json.hpp"
#include "desktop/infrastructure/conversations/tests/conversation_test_support.hpp"

namespace zentova::cli {
namespace {

using nlohmann::json;
using testing_support::TempHome;

struct Run {
  int exit_code = -1;
  std::string out;
  std::string err;
};

Run zentova(const TempHome& home, const std::string& args) {
  auto err_file = home.root() / "stderr.txt";
  std::string line = "HOME='" + home.root().string() + "' ZENTOVA_LOG_PATH='" +
                     home.log_path().string() +
                     "' '" ZENTOVA_BINARY_DIR "/desktop/main/zentova' --cli " + args + " 2>'" +
                     err_file.string() + "'";
  Run run;
  run.out = testing_support::run_shell(line, &run.exit_code);
  run.err = TempHome::read_file(err_file);
  return run;
}

json envelope(const Run& run) {
  auto parsed = core::parse_json(run.out);
  EXPECT_TRUE(parsed) << run.out << run.err;
  return parsed ? *parsed : json();
}

TEST(ZentovaCliConversations, ListShowsSavedConversationsAndDeleteAsksForYes) {
  TempHome home;
  for (const char* id : {"c1", "c2"}) {
    auto saved = zentova(home, std::string("conversations save --json --payload '{\"id\":\"") + id +
                                   "\",\"modelId\":\"m\",\"title\":\"T\"}'");
    ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  }
  auto list = zentova(home, "conversations list --json");
  ASSERT_EQ(list.exit_code, 0) << list.err;
  auto listed = envelope(list);
  EXPECT_EQ(listed["status"], "ok");
  EXPECT_EQ(listed["family"], "conversations");
  ASSERT_EQ(listed["result"]["conversations"].size(), 2u);
  EXPECT_EQ(listed["result"]["conversations"][0]["id"], "c2");  // newest first

  auto refused = zentova(home, "conversations delete c1 --json");
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(envelope(refused)["message"],
            "conversations delete requires --yes to avoid accidental deletion.");
  EXPECT_EQ(envelope(zentova(home, "conversations --json"))["result"]["conversations"].size(), 2u);

  auto deleted = zentova(home, "conversations delete c1 --yes --json");
  EXPECT_EQ(deleted.exit_code, 0) << deleted.err;
  EXPECT_EQ(envelope(deleted)["result"], (json{{"deleted", true}, {"id", "c1"}}));
  EXPECT_EQ(envelope(zentova(home, "conversations list --json"))["result"]["conversations"].size(),
            1u);
}

}  // namespace
}  // namespace zentova::cli
