#include "desktop/commands/catalog/command_catalog.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "desktop/commands/app/app_commands.hpp"
#include "desktop/platform/headless_shell.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;

struct CatalogRow {
  CommandKind kind;
  int subsystem;
};

std::map<std::string, CatalogRow> read_catalog() {
  std::ifstream in(std::string(ZENTOVA_SOURCE_DIR) + "/desktop/commands/ipc_command_catalog.tsv");
  std::map<std::string, CatalogRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, kind;
    int subsystem = 0;
    fields >> name >> kind >> subsystem;
    EXPECT_TRUE(kind == "sync" || kind == "async") << line;
    EXPECT_TRUE(
        rows.emplace(name,
                     CatalogRow{kind == "sync" ? CommandKind::Sync : CommandKind::Async, subsystem})
            .second)
        << "listed twice: " << name;
  }
  return rows;
}

TEST(CommandCatalogTest, TheCatalogListsAllCommandsWithValidNames) {
  auto rows = read_catalog();
  ASSERT_EQ(rows.size(), 483u);
  int sync = 0;
  for (const auto& [name, row] : rows) {
    EXPECT_GE(name.size(), 10u) << name;
    EXPECT_LE(name.size(), 47u) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << name;
    if (row.kind == CommandKind::Sync) ++sync;
  }
  EXPECT_EQ(sync, 137);
}

TEST(CommandCatalogTest, EveryRegisteredCommandIsCatalogedWithItsKind) {
  auto rows = read_catalog();
  const CommandTable& table = program_command_table();
  EXPECT_TRUE(table.duplicates().empty());
  ASSERT_GT(table.size(), 0u);
  for (const auto& name : table.names()) {
    auto row = rows.find(name);
    ASSERT_NE(row, rows.end()) << name << " is not an IPC command of the program";
    EXPECT_EQ(table.find(name)->kind, row->second.kind) << name;
  }
}

class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto built = platform::HeadlessShell::build({}, {.handle_signals = false});
    ASSERT_TRUE(built);
    shell_ = std::move(*built);
  }
  IpcReply call(std::string name, IpcPayload payload) {
    return invoke_and_wait(program_command_table(), shell_->app(), std::move(name),
                           std::move(payload), std::chrono::seconds(10));
  }
  std::unique_ptr<platform::HeadlessShell> shell_;
};

TEST_F(AppCommandsTest, DisallowListIsSortedWithoutRepeatsWhateverThePayload) {
  for (IpcPayload payload : {IpcPayload(json::object()), IpcPayload(BytesPayload{{1}})}) {
    auto reply = call("get_extension_env_disallow_list", payload);
    ASSERT_TRUE(reply);
    auto names = json::parse(*reply);
    ASSERT_EQ(names.size(), 36u);
    EXPECT_EQ(names.front(), "BUN_INSTALL");
    EXPECT_EQ(names.back(), "_JAVA_OPTIONS");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  }
}

TEST_F(AppCommandsTest, SearchIMessagesDecodesBeforeSearching) {
  int searches = 0;
  std::optional<std::uint32_t> seen_limit = 99;
  set_imessage_search([&](const std::string& query, std::optional<std::uint32_t> limit) {
    ++searches;
    seen_limit = limit;
    nlohmann::ordered_json out;
    out["success"] = true;
    out["data"] = json::array({query});
    return out;
  });
  EXPECT_EQ(call("search_imessages", json::object()).error(),
            json("invalid args `query` for command `search_imessages`: command search_imessages "
                 "missing required key query"));
  EXPECT_EQ(call("search_imessages", json{{"query", "x"}, {"limit", "ten"}}).error(),
            json("invalid args `limit` for command `search_imessages`: invalid type: string "
                 "\"ten\", expected u32"));
  EXPECT_EQ(searches, 0);
  EXPECT_EQ(*call("search_imessages", json{{"query", "hi"}}), R"({"success":true,"data":["hi"]})");
  EXPECT_EQ(seen_limit, std::nullopt);
  set_imessage_search(nullptr);
  EXPECT_EQ(*call("search_imessages", json{{"query", "hi"}, {"limit", 3}}),
            R"({"success":false,"error":"iMessage is not available on this platform"})");
}

TEST_F(AppCommandsTest, FrontendEventsReachTheTextLog) {
  auto dir = std::filesystem::temp_directory_path() /
             ("zentova-frontend-log-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto log = dir / "zentova.log";
  ::setenv("ZENTOVA_LOG_PATH", log.c_str(), 1);
  ASSERT_EQ(*call("log_frontend_event", json{{"level", "WARN"}, {"message", "a"}}), "null");
  ASSERT_EQ(*call("log_frontend_event",
                  json{{"level", "warning"}, {"message", "b"}, {"window", ""}, {"context", "c"}}),
            "null");
  EXPECT_EQ(call("log_frontend_event", json{{"message", "x"}}).error(),
            json("invalid args `level` for command `log_frontend_event`: command "
                 "log_frontend_event missing required key level"));
  ::unsetenv("ZENTOVA_LOG_PATH");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "[WARN] [frontend][unknown][unknown] a\n[INFO] [frontend][][c] b\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zentova::commands
