// Conversation store: whole-conversation save and load at 5,000 messages, and the list over
// 1,000 stored conversations. Each run works in a fresh temporary data folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "desktop/infrastructure/conversations/conversation_repository.hpp"

namespace {

using zentova::domain::Conversation;
using zentova::domain::StoredMessage;
using zentova::domain::StoredToolCall;
using zentova::domain::StoredToolResult;
using zentova::infra::ConversationRepository;

class TempDataDir {
 public:
  TempDataDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zentova-conv-bench-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempDataDir() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path data_dir() const { return root_ / ".zentova"; }

 private:
  std::filesystem::path root_;
};

// A chat-like transcript: user and assistant turns with a tool call and its result every
// few messages, about 200 bytes of text per message.
Conversation make_conversation(const std::string& id, std::size_t message_count) {
  Conversation c;
  c.id = id;
  c.model_id = "claude-sonnet";
  c.created_at = "2024-01-01T00:00:00+00:00";
  c.updated_at = "2024-01-01T00:00:01+00:00";
  c.title = "Conversation " + id;
  c.metadata = nlohmann::json{{"surface", "zentova_window"}, {"projectId", "p1"}};
  const std::string text(180, 'x');
  for (std::size_t i = 0; i < message_count; ++i) {
    StoredMessage m;
    m.created_at = "2024-01-01T00:00:00.000+00:00";
    switch (i % 4) {
      case 0:
        m.role = "user";
        m.content = text;
        break;
      case 1:
        m.role = "assistant";
        m.content = text;
        m.tool_call =
            StoredToolCall{"call-" + std::to_string(i), "shell", nlohmann::json{{"cmd", "ls -la"}}};
        break;
      case 2:
        m.role = "tool";
        m.content = text;
        m.tool_result = StoredToolResult{"call-" + std::to_string(i - 1), text, false};
        m.content_type = "tool_result";
        break;
      default:
        m.role = "assistant";
        m.content = text;
        m.thinking = "thinking";
        break;
    }
    c.messages.push_back(std::move(m));
  }
  return c;
}

void BM_SaveConversation5000(benchmark::State& state) {
  TempDataDir dir;
  ConversationRepository repo(dir.data_dir());
  auto conversation = make_conversation("big", 5000);
  if (!repo.save_conversation(conversation)) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto saved = repo.save_conversation(conversation);
    if (!saved) state.SkipWithError("save failed");
  }
  state.counters["messages"] = 5000;
}
BENCHMARK(BM_SaveConversation5000)->Unit(benchmark::kMillisecond);

void BM_LoadConversation5000(benchmark::State& state) {
  TempDataDir dir;
  ConversationRepository repo(dir.data_dir());
  if (!repo.save_conversation(make_conversation("big", 5000))) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto loaded = repo.load_conversation("big");
    if (!loaded || loaded->messages.size() != 5000) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadConversation5000)->Unit(benchmark::kMillisecond);

// The list reads every row whole (messages included), as the window's list does.
void BM_ListConversations1000(benchmark::State& state) {
  TempDataDir dir;
  ConversationRepository repo(dir.data_dir());
  const auto messages = static_cast<std::size_t>(state.range(0));
  for (int i = 0; i < 1000; ++i) {
    if (!repo.save_conversation(make_conversation("c" + std::to_string(i), messages))) {
      state.SkipWithError("save failed");
    }
  }
  for (auto _ : state) {
    auto list = repo.list_conversations(zentova::domain::ConversationLifecycle::Active);
    if (!list || list->size() != 1000) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(list);
  }
  state.counters["messages_each"] = static_cast<double>(messages);
}
BENCHMARK(BM_ListConversations1000)->Arg(0)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace
