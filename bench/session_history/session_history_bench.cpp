// session_search over 2,000 saved conversations of 50 messages each, and over a trace store of
// 500 sessions with 800 matching events.

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "desktop/infrastructure/conversations/conversation_repository.hpp"
#include "desktop/infrastructure/tools/session_history/session_history_operations.hpp"

namespace zentova {
namespace {

namespace fs = std::filesystem;
namespace history = infra::tools::session_history_operations;

const fs::path& scratch() {
  static const fs::path root = [] {
    std::string templ = (fs::temp_directory_path() / "zentova-bench-history-XXXXXX").string();
    fs::path dir = ::mkdtemp(templ.data());
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("ZENTOVA_LOG_PATH", (dir / "zentova.log").c_str(), 1);
    ::unsetenv("TRACING_PLATFORM_DB_PATH");
    ::unsetenv("ZENTOVA_TRACE_WORKSPACE_ROOT");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratch(), ignored);
    });
    return dir;
  }();
  return root;
}

const fs::path& conversation_store() {
  static const fs::path data = [] {
    fs::path dir = scratch() / "conversations";
    infra::ConversationRepository repo(dir);
    for (int c = 0; c < 2000; ++c) {
      domain::Conversation conversation;
      conversation.id = "conv-" + std::to_string(c);
      conversation.title = "Conversation about topic " + std::to_string(c % 50);
      conversation.model_id = "gpt-4o";
      conversation.created_at = "2026-01-01T00:00:00Z";
      conversation.updated_at = "2026-01-01T00:00:00Z";
      for (int m = 0; m < 50; ++m) {
        domain::StoredMessage message;
        message.role = m % 2 ? "assistant" : "user";
        message.content = "Message " + std::to_string(m) +
                          " discussing the deployment pipeline and its flaky integration step "
                          "number " +
                          std::to_string(c * 50 + m);
        conversation.messages.push_back(std::move(message));
      }
      (void)repo.save_conversation(conversation);
    }
    return dir;
  }();
  return data;
}

const fs::path& trace_store() {
  static const fs::path dir = [] {
    fs::path folder = scratch() / "trace";
    fs::create_directories(folder);
    SQLite::Database db((folder / "store.db").string(),
                        SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec(
        "CREATE TABLE conversations (id TEXT, title TEXT, agent_name TEXT, provider TEXT, model "
        "TEXT, started_at TEXT, last_event_at TEXT, status TEXT, event_count INTEGER, actor_type "
        "TEXT, actor_name TEXT, runtime_kind TEXT, failure_message TEXT, metadata_json TEXT, "
        "updated_at TEXT);"
        "CREATE TABLE events (conversation_id TEXT, timestamp TEXT, kind TEXT, title TEXT, "
        "message_text TEXT, raw_text TEXT, level TEXT, data_json TEXT, searchable_text TEXT);");
    SQLite::Transaction transaction(db);
    SQLite::Statement session(db,
                              "INSERT INTO conversations (id, title, agent_name, status, "
                              "event_count, last_event_at) VALUES (?, ?, 'coder', 'ok', 10, ?)");
    for (int s = 0; s < 500; ++s) {
      session.bind(1, "trace-" + std::to_string(s));
      session.bind(2, "Traced run " + std::to_string(s));
      session.bind(3, "2026-01-01T00:" + std::to_string(s % 60));
      session.exec();
      session.reset();
    }
    SQLite::Statement event(db,
                            "INSERT INTO events (conversation_id, timestamp, kind, message_text) "
                            "VALUES (?, ?, 'tool', ?)");
    for (int e = 0; e < 2000; ++e) {
      event.bind(1, "trace-" + std::to_string(e % 500));
      event.bind(2, "2026-01-01T00:00:" + std::to_string(e));
      event.bind(3, "deployment pipeline step " + std::to_string(e));
      event.exec();
      event.reset();
    }
    transaction.commit();
    return folder;
  }();
  return dir;
}

void BM_SessionSearchConversations(benchmark::State& state) {
  const fs::path& data = conversation_store();
  ::unsetenv("TRACING_PLATFORM_DATA_DIR");
  const nlohmann::json input{{"query", "flaky integration"}, {"source", "conversation"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(history::session_search_with_repository(input, std::nullopt, data));
  }
}
BENCHMARK(BM_SessionSearchConversations)->Unit(benchmark::kMillisecond);

void BM_SessionSearchTraces(benchmark::State& state) {
  ::setenv("TRACING_PLATFORM_DATA_DIR", trace_store().c_str(), 1);
  const nlohmann::json input{{"query", "deployment pipeline"}, {"source", "trace"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        history::session_search_with_repository(input, std::nullopt, scratch() / "none"));
  }
}
BENCHMARK(BM_SessionSearchTraces)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zentova
