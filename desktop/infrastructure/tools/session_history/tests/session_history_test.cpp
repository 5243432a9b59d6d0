#include <SQLiteCpp/Database.h>
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/infrastructure/conversations/conversation_repository.hpp"
#include "desktop/infrastructure/tools/session_history/history_inputs.hpp"
#include "desktop/infrastructure/tools/session_history/session_history_operations.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::tools::session_history_operations {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ScopedEnv;

TEST(HistoryInputs, CountsSourcesKeysAndTruncation) {
  struct CountCase {
    json value;
    std::size_t expected;
  };
  const std::vector<CountCase> counts = {{0, 1},
                                         {"0", 1},
                                         {25, 20},
                                         {-3, 8},
                                         {2.5, 8},
                                         {"4a", 8},
                                         {true, 8},
                                         {"", 8},
                                         {"+7", 7},
                                         {" 7 ", 7},
                                         {"+", 8},
                                         {"-1", 8},
                                         {"99999999999999999999", 8},
                                         {nullptr, 8}};
  for (const auto& c : counts) {
    EXPECT_EQ(optional_usize(json{{"limit", c.value}}, "limit", 8, 20), c.expected) << c.value;
  }
  EXPECT_EQ(optional_usize(json::object(), "limit", 30, 20), 20u);

  EXPECT_EQ(parse_source(json{{"source", "Trace"}}).error(),
            "Unknown source 'Trace'. Use 'all', 'conversation', or 'trace'.");
  EXPECT_EQ(parse_source(json{{"source", "  "}}), SessionSource::All);
  EXPECT_EQ(parse_source(json{{"source", nullptr}}), SessionSource::All);
  EXPECT_EQ(parse_source(json{{"source", " zentova_conversation "}}), SessionSource::Conversation);
  EXPECT_EQ(parse_source(json{{"source", "traces"}}), SessionSource::Trace);

  const std::vector<std::string_view> keys = {"session_id", "conversation_id", "trace_id", "id"};
  EXPECT_EQ(*required_string(json{{"session_id", " "}, {"conversation_id", "c"}}, keys), "c");
  EXPECT_EQ(*required_string(json{{"session_id", 4}, {"id", " x "}}, keys), "x");
  const auto missing = required_string(json{{"trace_id", ""}}, keys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().output, "'session_id' is required and must not be empty.");
  EXPECT_EQ(missing.error().error_kind, domain::tools::ToolErrorKind{"session_id"});

  const std::string long_text(261, 'x');
  EXPECT_EQ(truncate_chars(long_text, 260), std::string(257, 'x') + "...");
  EXPECT_EQ(truncate_chars("  " + std::string(260, 'y') + " ", 260), std::string(260, 'y'));

  TraceEventRow data_only{"t", "k", std::nullopt, " ", std::nullopt, std::nullopt, R"({"a":1})"};
  EXPECT_EQ(trace_event_text(data_only), R"({"a":1})");
  TraceEventRow titled{"t", "k", " Build ", std::nullopt, "raw", "info", R"({"a":1})"};
  EXPECT_EQ(trace_event_text(titled), "[info] Build raw");
}

class TraceStoreLocation : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  ScopedEnv data_dir{"TRACING_PLATFORM_DATA_DIR", std::nullopt};
  ScopedEnv db_path{"TRACING_PLATFORM_DB_PATH", std::nullopt};
  ScopedEnv root{"ZENTOVA_TRACE_WORKSPACE_ROOT", std::nullopt};
};

TEST_F(TraceStoreLocation, CandidatesInOrderWithoutRepeats) {
  ScopedEnv data{"TRACING_PLATFORM_DATA_DIR", " /srv/trace "};
  ScopedEnv db{"TRACING_PLATFORM_DB_PATH", "/srv/trace/store.db"};
  ScopedEnv ws{"ZENTOVA_TRACE_WORKSPACE_ROOT", "/ws"};
  const auto candidates = trace_store_candidates("  /a/b  ");
  ASSERT_GE(candidates.size(), 8u);
  EXPECT_EQ(candidates[0], "/srv/trace/store.db");  // trimmed, and the repeat is dropped
  EXPECT_EQ(candidates[1], "/ws/data/store.db");
  EXPECT_EQ(candidates[2], "/ws/tracing-platform/data/store.db");
  EXPECT_EQ(candidates[3], home.path() / ".zentova/observability/tracing-platform/data/store.db");
  EXPECT_EQ(candidates[4], "/a/b/tracing-platform/data/store.db");
  EXPECT_EQ(candidates[5], "/a/b/data/store.db");
  EXPECT_EQ(candidates[6], "/a/tracing-platform/data/store.db");
  EXPECT_EQ(candidates[9], "/data/store.db");
}

TEST_F(TraceStoreLocation, WorkingDirectorySearchStopsAfterSevenParents) {
  fs::path deep = home.path();
  for (int i = 1; i <= 9; ++i) deep /= "d" + std::to_string(i);
  fs::create_directories(deep);
  // home/d1/data/store.db is the eighth parent of d9: out of reach.
  fs::create_directories(home.path() / "d1/data");
  std::ofstream(home.path() / "d1/data/store.db") << "x";
  EXPECT_EQ(resolve_trace_store_path(deep.string()), std::nullopt);
  fs::create_directories(home.path() / "d1/d2/data");
  std::ofstream(home.path() / "d1/d2/data/store.db") << "x";
  EXPECT_EQ(resolve_trace_store_path(deep.string()), home.path() / "d1/d2/data/store.db");

  ScopedEnv missing{"TRACING_PLATFORM_DB_PATH", (home.path() / "nope.db").string()};
  EXPECT_EQ(resolve_trace_store_path(deep.string()), home.path() / "d1/d2/data/store.db");
}

// A trace store with the service's tables, written through SQLite.
class TraceFixture {
 public:
  explicit TraceFixture(const fs::path& path) : db_(make(path)) {
    db_.exec(
        "CREATE TABLE conversations (id TEXT, title TEXT, agent_name TEXT, provider TEXT, model "
        "TEXT, started_at TEXT, last_event_at TEXT, status TEXT, event_count INTEGER, actor_type "
        "TEXT, actor_name TEXT, runtime_kind TEXT, failure_message TEXT, metadata_json TEXT, "
        "updated_at TEXT);"
        "CREATE TABLE events (conversation_id TEXT, timestamp TEXT, kind TEXT, title TEXT, "
        "message_text TEXT, raw_text TEXT, level TEXT, data_json TEXT, searchable_text TEXT);"
        "CREATE TABLE tool_invocations (conversation_id TEXT, tool_name TEXT, status TEXT, "
        "started_at TEXT, duration_ms INTEGER, finished_at TEXT, tool_call_id TEXT);");
  }
  void exec(const std::string& sql) { db_.exec(sql); }
  SQLite::Database& db() { return db_; }

 private:
  static SQLite::Database make(const fs::path& path) {
    fs::create_directories(path.parent_path());
    return SQLite::Database(path.string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
  }
  SQLite::Database db_;
};

class HistoryToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(work); }

  fs::path store_path() const { return work / "data/store.db"; }
  std::optional<std::string> wd() const { return work.string(); }

  void save(domain::Conversation conversation) {
    ASSERT_TRUE(ConversationRepository(home.data_dir()).save_conversation(conversation));
  }

  static domain::Conversation conversation(std::string id, std::string title, std::string updated) {
    domain::Conversation c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.model_id = "gpt-4o";
    c.created_at = "2026-01-01T00:00:00Z";
    c.updated_at = std::move(updated);
    return c;
  }

  static domain::StoredMessage message(std::string role, std::string content) {
    domain::StoredMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
  }

  ToolOutput search(const json& input) {
    return session_search_with_repository(input, wd(), home.data_dir());
  }
  ToolOutput read(const json& input) {
    return session_read_with_repository(input, wd(), home.data_dir());
  }

  testsupport::TempHome home;
  fs::path work = home.path() / "work";
  ScopedEnv data_dir{"TRACING_PLATFORM_DATA_DIR", std::nullopt};
  ScopedEnv db_path{"TRACING_PLATFORM_DB_PATH", std::nullopt};
  ScopedEnv root{"ZENTOVA_TRACE_WORKSPACE_ROOT", std::nullopt};
};

TEST_F(HistoryToolsTest, ConversationSearchScoresFieldsAndWritesTheListing) {
  auto plan = conversation("c1", "Script to deploy the app", "2026-02-01T00:00:00Z");
  plan.provider_id = "openai";
  plan.messages = {message("assistant", "hello"), message("assistant", "nothing"),
                   message("user", "please deploy the script now")};
  save(plan);
  auto other = conversation("c2", "Unrelated", "2026-03-01T00:00:00Z");
  other.messages = {message("user", "deploy\nthe script")};
  save(other);

  const auto out = search(json{{"query", "  Deploy the  DEPLOY script "}});
  ASSERT_FALSE(out.is_error) << out.output;
  EXPECT_EQ(out.output,
            "Session search results for 'Deploy the  DEPLOY script' (2 shown). Use session_read "
            "with source/id for full context.\n"
            "\n- [conversation] id=c1 title=\"Script to deploy the app\" "
            "updated=2026-02-01T00:00:00Z score=11\n"
            "  provider=openai model=gpt-4o; 3 messages\n"
            "  match: title: Script to deploy the app\n"
            "  match: user #3: please deploy the script now\n"
            "  read: session_read {\"source\":\"conversation\",\"session_id\":\"c1\"}\n"
            "- [conversation] id=c2 title=\"Unrelated\" updated=2026-03-01T00:00:00Z score=4\n"
            "  model=gpt-4o; 1 messages\n"
            "  match: user #1: deploy the script\n"
            "  read: session_read {\"source\":\"conversation\",\"session_id\":\"c2\"}\n"
            "Notes:\n- Trace store not found; searched saved Zentova conversations only.\n");

  const auto none = search(json{{"query", "zebra"}, {"source", "all"}});
  EXPECT_EQ(none.output,
            "No saved sessions matched 'zebra'.\n\nNotes:\n- Trace store not found; searched saved "
            "Zentova conversations only.\n");
  const auto trace_only = search(json{{"query", "zebra"}, {"source", "trace"}});
  EXPECT_TRUE(trace_only.is_error);
  EXPECT_EQ(trace_only.output, kTraceStoreNotFound);
  const auto missing = search(json{{"query", "  "}});
  EXPECT_EQ(missing.output, "'query' is required and must not be empty.");
  EXPECT_EQ(missing.error_kind, domain::tools::ToolErrorKind{"query"});
}

TEST_F(HistoryToolsTest, TraceSearchEscapesLikeTermsAndSkipsUnreadableRows) {
  TraceFixture store(store_path());
  store.exec(
      "INSERT INTO conversations (id, title, agent_name, status, event_count, last_event_at) "
      "VALUES ('t1', 'Build run', 'coder', 'ok', 7, '2026-01-02'),"
      "('t2', 'Path run', NULL, NULL, 1, '2026-01-03'),"
      "('bad', NULL, 'coder', 'ok', 1, '2026-01-04'),"
      "('t3', 'Under run', 'x', 'ok', 1, '2026-01-01');"
      "INSERT INTO events (conversation_id, timestamp, kind, message_text) VALUES "
      "('t2', '2026-01-03T00:00:00Z', 'tool', 'opened C:\\Users\\dev\\notes.txt'),"
      "('t3', '2026-01-01T00:00:00Z', 'tool', 'file_a.txt'),"
      "('t3', '2026-01-01T00:00:01Z', 'tool', 'fileXa.txt 50% done');");
  for (int i = 0; i < 6; ++i) {
    store.exec(
        "INSERT INTO events (conversation_id, timestamp, kind, level, title) VALUES ('t1', "
        "'2026-01-02T00:00:0" +
        std::to_string(i) + "Z', 'log', 'warn', 'compile step " + std::to_string(i) + "');");
  }

  const auto backslash = search(json{{"query", "C:\\Users\\dev"}, {"source", "trace"}});
  EXPECT_NE(backslash.output.find("- [trace] id=t2 title=\"Path run\" updated=2026-01-03 "
                                  "score=2\n  agent=-; status=-; events=1\n"
                                  "  match: trace event: 2026-01-03T00:00:00Z tool opened "
                                  "C:\\Users\\dev\\notes.txt\n"),
            std::string::npos)
      << backslash.output;
  EXPECT_NE(backslash.output.find("Notes:\n- Skipped 1 unreadable trace rows in " +
                                  store_path().string() + ".\n"),
            std::string::npos)
      << backslash.output;

  // "_" stands for itself: fileXa.txt does not match file_a.
  const auto underscore = search(json{{"query", "file_a"}, {"source", "trace"}});
  EXPECT_NE(underscore.output.find("tool file_a.txt"), std::string::npos) << underscore.output;
  EXPECT_EQ(underscore.output.find("fileXa"), std::string::npos);
  const auto percent = search(json{{"query", "50%"}, {"source", "trace"}});
  EXPECT_NE(percent.output.find("fileXa.txt 50% done"), std::string::npos) << percent.output;

  // Six matching events: five kept, four listed, ten points; the row itself adds its own.
  const auto many = search(json{{"query", "compile"}, {"source", "trace"}});
  EXPECT_NE(
      many.output.find("id=t1 title=\"Build run\" updated=2026-01-02 score=10\n"
                       "  agent=coder; status=ok; events=7\n"
                       "  match: trace event: 2026-01-02T00:00:05Z log [warn] compile step 5"),
      std::string::npos)
      << many.output;
  EXPECT_EQ(many.output.find("compile step 1"), std::string::npos);
  const auto with_row = search(json{{"query", "build"}, {"source", "trace"}});
  EXPECT_NE(with_row.output.find("score=8\n"), std::string::npos) << with_row.output;
}

TEST_F(HistoryToolsTest, ForeignOrLockedStoresBecomeNotes) {
  fs::create_directories(store_path().parent_path());
  std::ofstream(store_path()) << "this is not a database, just text that is long enough.....";
  const auto foreign = search(json{{"query", "x"}});
  ASSERT_FALSE(foreign.is_error);
  EXPECT_NE(foreign.output.find("- Trace search skipped for " + store_path().string() +
                                ": failed to prepare trace conversation query: "),
            std::string::npos)
      << foreign.output;
  const auto read_foreign = read(json{{"id", "x"}});
  EXPECT_NE(read_foreign.output.find("- Trace read failed: failed to read trace conversation: "),
            std::string::npos)
      << read_foreign.output;

  fs::remove(store_path());
  {
    TraceFixture store(store_path());
    store.exec("INSERT INTO conversations (id, title, event_count) VALUES ('t', 'x', 0);");
  }
  SQLite::Database writer(store_path().string(), SQLite::OPEN_READWRITE);
  writer.exec(
      "BEGIN EXCLUSIVE; INSERT INTO conversations (id, title, event_count) VALUES "
      "('u', 'y', 0);");
  const auto locked = search(json{{"query", "x"}, {"source", "trace"}});
  writer.exec("ROLLBACK");
  EXPECT_FALSE(locked.is_error);
  EXPECT_NE(
      locked.output.find("Trace search skipped for " + store_path().string() + ": failed to "),
      std::string::npos)
      << locked.output;
  EXPECT_NE(locked.output.find("locked"), std::string::npos) << locked.output;
}

TEST_F(HistoryToolsTest, ReadsAConversationsRecentMessages) {
  auto long_one = conversation("c1", "Long", "2026-01-01T00:00:00Z");
  for (int i = 1; i <= 30; ++i)
    long_one.messages.push_back(message("user", "m" + std::to_string(i)));
  long_one.messages[26].content = " ";
  long_one.messages[27] = message("assistant", "");
  long_one.messages[27].tool_call =
      domain::StoredToolCall{"call-0", "read_file", json{{"path", "a"}}};
  long_one.messages[28] = message("tool", "");
  long_one.messages[28].tool_result = domain::StoredToolResult{"call-0", "boom", true};
  long_one.messages[29].content = "";
  long_one.messages[29].images = std::vector<domain::StoredImage>(2);
  long_one.gist = domain::ConversationGist{"", {"a", "b"}, {}, {}, "g"};
  save(long_one);

  const auto out = read(json{{"session_id", "c1"}});
  ASSERT_FALSE(out.is_error) << out.output;
  EXPECT_EQ(out.output.substr(0, out.output.find("- #8 ")),
            "Saved Zentova conversation\nid: c1\ntitle: Long\ncreated: 2026-01-01T00:00:00Z\n"
            "updated: 2026-01-01T00:00:00Z\nprovider: -\nmodel: gpt-4o\n"
            "messages: 30 total, showing last 24\n\ngist:\n  summary: -\n  topics: a, b\n\n"
            "messages:\n- #7 user: m7\n");
  EXPECT_NE(out.output.find("- #27 user: (empty message)\n"
                            "- #28 assistant: [tool call: read_file input={\"path\":\"a\"}]\n"
                            "- #29 tool: [tool result: call-0 error output=boom]\n"
                            "- #30 user: [2 image(s)]\n"),
            std::string::npos)
      << out.output;

  const auto one = read(json{{"id", "c1"}, {"max_messages", 0}});
  EXPECT_NE(one.output.find("showing last 1\n"), std::string::npos);

  const auto nowhere = read(json{{"id", "zz"}});
  EXPECT_TRUE(nowhere.is_error);
  EXPECT_EQ(nowhere.output,
            "Session not found: zz\n\nNotes:\n- " + std::string(kTraceStoreNotFound) + "\n");
  EXPECT_EQ(read(json{{"id", "zz"}, {"source", "conversation"}}).output, "Session not found: zz");
}

TEST_F(HistoryToolsTest, ReadsATraceSession) {
  TraceFixture store(store_path());
  store.exec(
      "INSERT INTO conversations VALUES ('c1', 'Traced', 'coder', 'openai', 'gpt', 's0', 'e9', "
      "'failed', 3, 'agent', 'main', 'native', '  it broke  ', '{\"k\":1}', 'u');"
      "INSERT INTO conversations (id, title, event_count) VALUES ('quiet', 'Quiet', 0);"
      "INSERT INTO conversations (id, title, event_count) VALUES ('nul', NULL, 0);"
      "INSERT INTO events (conversation_id, timestamp, kind, title) VALUES "
      "('c1', '2026-01-01T00:00:01Z', 'start', 'one'),"
      "('c1', '2026-01-01T00:00:03Z', 'end', 'three'),"
      "('c1', '2026-01-01T00:00:02Z', 'step', 'two');"
      "INSERT INTO tool_invocations VALUES ('c1', 'read_file', 'ok', '2026-01-01', 12, NULL, 'a'),"
      "('c1', 'grep_search', '', NULL, NULL, '2026-01-02', 'b');");
  // The same id saved as a conversation is read from the conversation store unless asked.
  save(conversation("c1", "Saved", "2026-01-01T00:00:00Z"));
  EXPECT_EQ(read(json{{"id", "c1"}}).output.rfind("Saved Zentova conversation\n", 0), 0u);

  const auto out = read(json{{"trace_id", "c1"}, {"source", "trace"}, {"max_events", 2}});
  ASSERT_FALSE(out.is_error) << out.output;
  EXPECT_EQ(out.output,
            "Trace session\nid: c1\ntitle: Traced\nagent: coder\nactor: agent main\n"
            "provider: openai\nmodel: gpt\nstatus: failed\nstarted: s0\nlast event: e9\n"
            "events: 3\nruntime: native\nstore: " +
                store_path().string() +
                "\nfailure: it broke\nmetadata: {\"k\":1}\n\ntools:\n"
                "- grep_search status=- started=- duration_ms=-\n"
                "- read_file status=ok started=2026-01-01 duration_ms=12\n\n"
                "events:\n- 2026-01-01T00:00:02Z step: two\n- 2026-01-01T00:00:03Z end: three\n");

  const auto quiet = read(json{{"id", "quiet"}});
  EXPECT_EQ(quiet.output.find("tools:"), std::string::npos);
  EXPECT_NE(quiet.output.find("events:\n- no events found\n"), std::string::npos);

  const auto unreadable = read(json{{"id", "nul"}});
  EXPECT_TRUE(unreadable.is_error);
  EXPECT_EQ(unreadable.output.rfind("Session not found: nul\n\nNotes:\n- Trace read failed: failed "
                                    "to read trace conversation: ",
                                    0),
            0u)
      << unreadable.output;
}

}  // namespace
}  // namespace zentova::infra::tools::session_history_operations
