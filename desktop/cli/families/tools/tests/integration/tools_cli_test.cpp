// Runs `zentova --cli tools ...` and the IPC driver as separate processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/files.hpp"
#include "testsupport/pdf_fixture.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;

class ToolsCliTest : public ::testing::Test {
 protected:
  testsupport::TempDir root;
  fs::path home = root.path() / "home";
  fs::path work = root.path() / "work";
  fs::path only_grep = root.path() / "bin";
  const std::string program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";
  const std::string driver =
      std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/ipc-driver/zentova_ipc_driver";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(work / ".zentova");
    fs::create_directories(only_grep);
    fs::create_symlink("/bin/grep", only_grep / "grep");
    write(work / "notes.txt", "first line\nsecond line\n");
    write(work / ".zentova/hidden.txt", "x");
    write(root.path() / "secret.txt", "secret line\n");
    fs::create_symlink(root.path() / "secret.txt", work / "out_link");
  }

  static void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  Json run(std::vector<std::string> args, std::string path_env = "/usr/bin:/bin") const {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = {"--cli", "tools"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.args.push_back("--json");
    spec.env = std::map<std::string, std::string>{
        {"HOME", home.string()},
        {"PATH", path_env},
        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
        {"ZENTOVA_LOG_PATH", (root.path() / "log").string()},
        {"APP_LOG_SQLITE_PATH", (root.path() / "logs.sqlite").string()}};
    spec.timeout = std::chrono::seconds(120);
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    if (!out) return Json();
    return Json::parse(out->stdout_text);
  }

  Json call(const std::string& tool, const Json& input, std::vector<std::string> extra = {},
            std::string path_env = "/usr/bin:/bin") const {
    std::vector<std::string> args{"call", tool, "--payload", input.dump(), "--cwd", work.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args, path_env)["result"];
  }
};

TEST_F(ToolsCliTest, ListsAndGetsTheCatalogue) {
  const Json listed = run({});
  ASSERT_EQ(listed["status"], "ok");
  const Json& tools = listed["result"]["tools"];
  ASSERT_EQ(tools.size(), 71u);
  EXPECT_EQ(tools.front()["id"], "edit_file");
  EXPECT_EQ(tools.back()["id"], "web_search");

  const Json got = run({"get", "todo_write"})["result"];
  core::ProcessSpec ipc;
  ipc.program = driver;
  ipc.args = {"get_builtin_app_tools"};
  ipc.env = std::map<std::string, std::string>{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
  auto reply = core::run_process(ipc);
  ASSERT_TRUE(reply && reply->exit_code == 0);
  const Json from_ipc = Json::parse(reply->stdout_text);
  ASSERT_EQ(from_ipc.size(), 71u);
  // The IPC record keeps its declared key order.
  EXPECT_EQ(reply->stdout_text.rfind(R"([{"id":"edit_file","label":"Edit File","description":)", 0),
            0u);
  for (const auto& tool : from_ipc) {
    if (tool["id"] == "todo_write") {
      EXPECT_EQ(tool, got);
    }
  }
  EXPECT_EQ(got["category"], "Planning");
  EXPECT_EQ(got["parameters"][0]["parameterType"], "array");
}

TEST_F(ToolsCliTest, AppStateToolsWithoutAWindow) {
  const Json got = call("app_state_get", {{"path", "overview"}});
  EXPECT_EQ(got["isError"], false);
  EXPECT_EQ(Json::parse(got["output"].get<std::string>())["value"]["status"], "uninitialized");
  const Json dispatched =
      call("app_action_dispatch", {{"command", {{"type", "agent_studio.navigate"}}}}, {"--yes"});
  EXPECT_EQ(dispatched["isError"], true);
  EXPECT_NE(dispatched["output"].get<std::string>().find("app handle not initialized"),
            std::string::npos);
}

TEST_F(ToolsCliTest, FileToolsInTheGrantedFolder) {
  const Json read = call("read_file", {{"path", "notes.txt"}});
  EXPECT_EQ(read["output"], "first line\nsecond line\n");
  EXPECT_EQ(read["isError"], false);
  const Json refused = call("read_file", {{"path", "out_link"}});
  EXPECT_EQ(refused["isError"], true);
  EXPECT_NE(refused["output"].get<std::string>().find("is outside the granted folder"),
            std::string::npos);

  const Json guarded =
      run({"call", "write_file", "--payload", R"({"path":"n.txt"})", "--cwd", work.string()});
  EXPECT_EQ(guarded["status"], "error");
  EXPECT_FALSE(fs::exists(work / "n.txt"));

  ::chmod((work / "notes.txt").c_str(), 0640);
  const Json wrote = call("write_file", {{"path", "notes.txt"}, {"content", "new"}}, {"--yes"});
  EXPECT_EQ(wrote["isError"], false) << wrote;
  EXPECT_EQ(testsupport::read_file(work / "notes.txt"), "new");
  struct stat info {};
  ::stat((work / "notes.txt").c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST_F(ToolsCliTest, SearchToolsWithRipgrepAndGrep) {
  const Json rg = call("grep_search", {{"pattern", "second"}, {"path", "."}});
  EXPECT_EQ(rg["output"],
            "Search results:\n" + fs::canonical(work).string() + "/notes.txt:2:second line\n");
  // With no rg on the PATH the search runs through grep.
  const Json grep =
      call("grep_search", {{"pattern", "second"}, {"path", "notes.txt"}}, {}, only_grep.string());
  EXPECT_EQ(grep["output"], "Search results:\n2:second line\n");
  const Json etc = call("grep_search", {{"pattern", "root"}, {"path", "/etc"}});
  EXPECT_EQ(etc["isError"], true);

  const Json glob = call("glob_search", {{"pattern", "**/*.txt"}});
  EXPECT_EQ(glob["output"], "Found 1 matches:\n[file] " + work.string() + "/notes.txt");
  const Json empty_input = run({"call", "glob_search"})["result"];
  EXPECT_EQ(empty_input["output"], "Glob pattern is required");
}

TEST_F(ToolsCliTest, PdfThroughTheBundledReaderAndUnbuiltTools) {
  write(work / "doc.pdf", testsupport::make_text_pdf({"Hello from a PDF"}));
  const Json pdf = call("read_file", {{"path", "doc.pdf"}});
  EXPECT_EQ(pdf["isError"], false) << pdf;
  EXPECT_NE(pdf["output"].get<std::string>().find("Extracted text:\n\nHello from a PDF"),
            std::string::npos);
  const Json web = call("web_open", {{"url", "example.org"}}, {"--yes"});
  EXPECT_EQ(web["output"], "Browser View is not available yet in this build.");
  EXPECT_EQ(web["isError"], true);
}

TEST_F(ToolsCliTest, HistoryToolsReadSavedConversationsAndTheDefaultTraceStore) {
  auto run_program = [&](const std::string& program, std::vector<std::string> args) {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env =
        std::map<std::string, std::string>{{"HOME", home.string()},
                                           {"PATH", "/usr/bin:/bin"},
                                           {"ZENTOVA_LOG_PATH", (root.path() / "log").string()}};
    spec.timeout = std::chrono::seconds(60);
    auto out = core::run_process(spec);
    EXPECT_TRUE(out && out->exit_code == 0)
        << (out ? out->stdout_text + out->stderr_text : out.error());
  };
  const Json messages =
      Json::array({{{"role", "user"}, {"content", "where is C:\\Users\\dev\\build.log?"}},
                   {{"role", "assistant"}, {"content", "It is in the logs folder."}}});
  run_program(driver, {"save_conversation", Json{{"id", "conv-1"},
                                                 {"modelId", "gpt-4o"},
                                                 {"title", "Windows build logs"},
                                                 {"messages", messages}}
                                                .dump()});

  // The trace service's store in its default data folder, with one row it cannot read.
  const fs::path store = home / ".zentova/observability/tracing-platform/data/store.db";
  fs::create_directories(store.parent_path());
  run_program("sqlite3",
              {store.string(),
               "CREATE TABLE conversations (id TEXT, title TEXT, agent_name TEXT, provider TEXT, "
               "model TEXT, started_at TEXT, last_event_at TEXT, status TEXT, event_count "
               "INTEGER, actor_type TEXT, actor_name TEXT, runtime_kind TEXT, failure_message "
               "TEXT, metadata_json TEXT, updated_at TEXT);"
               "CREATE TABLE events (conversation_id TEXT, timestamp TEXT, kind TEXT, title "
               "TEXT, message_text TEXT, raw_text TEXT, level TEXT, data_json TEXT, "
               "searchable_text TEXT);"
               "CREATE TABLE tool_invocations (conversation_id TEXT, tool_name TEXT, status "
               "TEXT, started_at TEXT, duration_ms INTEGER, finished_at TEXT, tool_call_id TEXT);"
               "INSERT INTO conversations (id, title, agent_name, status, event_count, "
               "last_event_at) VALUES ('trace-1', 'Traced build', 'coder', 'ok', 1, '2026-01-01'),"
               "('trace-bad', 'Broken', 'coder', 'ok', NULL, '2026-01-02');"
               "INSERT INTO events (conversation_id, timestamp, kind, message_text) VALUES "
               "('trace-1', '2026-01-01T00:00:00Z', 'tool', 'read C:\\Users\\dev\\build.log');"});

  const Json found = call("session_search", {{"query", "C:\\Users\\dev"}});
  ASSERT_EQ(found["isError"], false) << found;
  const std::string listing = found["output"];
  EXPECT_EQ(listing.rfind("Session search results for 'C:\\Users\\dev' (2 shown).", 0), 0u)
      << listing;
  EXPECT_NE(listing.find("- [conversation] id=conv-1 title=\"Windows build logs\""),
            std::string::npos);
  EXPECT_NE(listing.find("  match: trace event: 2026-01-01T00:00:00Z tool read "
                         "C:\\Users\\dev\\build.log\n"),
            std::string::npos)
      << listing;
  EXPECT_NE(listing.find("Notes:\n- Skipped 1 unreadable trace rows in " + store.string() + ".\n"),
            std::string::npos)
      << listing;

  const Json conversation = call("session_read", {{"session_id", "conv-1"}});
  EXPECT_EQ(conversation["output"].get<std::string>().rfind(
                "Saved Zentova conversation\nid: conv-1\ntitle: Windows build logs\n", 0),
            0u)
      << conversation;
  const Json trace = call("session_read", {{"id", "trace-1"}, {"source", "trace"}});
  EXPECT_NE(trace["output"].get<std::string>().find(
                "store: " + store.string() +
                "\n\nevents:\n- 2026-01-01T00:00:00Z tool: read C:\\Users\\dev\\build.log\n"),
            std::string::npos)
      << trace;
  const Json missing = call("session_read", {{"id", "nope"}, {"source", "conversation"}});
  EXPECT_EQ(missing["isError"], true);
  EXPECT_EQ(missing["output"], "Session not found: nope");
}

}  // namespace
}  // namespace zentova::cli
