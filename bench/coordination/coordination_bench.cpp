// Coordination chats and the app-state bridge: list_chats over 1,000 conversations of 50
// messages of which 20 are coordination chats; a 5 MB app-state push; a deep path read.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "desktop/application/app_state_service/app_state_service.hpp"
#include "desktop/application/thread_coordination_service/thread_coordination_service.hpp"
#include "testsupport/temp_home.hpp"

namespace {

namespace tc = zentova::app::thread_coordination;
using nlohmann::json;

zentova::domain::Conversation make_conversation(int index, bool coordination) {
  zentova::domain::Conversation c;
  c.id = (coordination ? "coordination:" : "chat:") + std::to_string(index);
  c.model_id = "model";
  c.created_at = c.updated_at = "2026-01-01T00:00:" + std::to_string(10 + index % 50) + "Z";
  c.title = "Conversation " + std::to_string(index);
  c.metadata = coordination ? tc::base_coordination_metadata(c.id)
                            : json{{"surface", "zentova_window"}, {"projectId", "p"}};
  for (int i = 0; i < 50; ++i) {
    zentova::domain::StoredMessage m;
    m.role = i % 2 == 0 ? "user" : "assistant";
    m.content = std::string(200, 'x');
    c.messages.push_back(std::move(m));
  }
  return c;
}

void BM_ListChats(benchmark::State& state) {
  zentova::testsupport::TempDir dir{"zentova-coord-bench"};
  zentova::infra::ConversationRepository repo(dir.path() / ".zentova");
  for (int i = 0; i < 1000; ++i) {
    if (!repo.save_conversation(make_conversation(i, i % 50 == 0))) {
      state.SkipWithError("save failed");
      return;
    }
  }
  tc::ThreadCoordinationService service(repo, {nullptr, [] { return nullptr; }, nullptr});
  for (auto _ : state) {
    auto list = service.list_chats();
    if (!list || list->size() != 20) state.SkipWithError("wrong list");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListChats)->Unit(benchmark::kMillisecond);

json big_snapshot() {
  json messages = json::array();
  // About 5 MB: 10,000 messages of about 500 bytes.
  for (int i = 0; i < 10000; ++i) {
    messages.push_back({{"id", "m" + std::to_string(i)},
                        {"role", "assistant"},
                        {"content", std::string(440, 'y')}});
  }
  json deep = json::object();
  json* cursor = &deep;
  for (int i = 0; i < 30; ++i) cursor = &((*cursor)["level" + std::to_string(i)] = json::object());
  (*cursor)["leaf"] = "found";
  return {{"overview", {{"surface", "chat"}}},
          {"slices", {{"chat", {{"messages", messages}}}, {"ui", deep}}}};
}

void BM_AppStatePush5MB(benchmark::State& state) {
  const json snapshot = big_snapshot();
  zentova::app::app_state::AppStateService service;
  for (auto _ : state) {
    auto refused = service.sync_for_tooling(snapshot);
    benchmark::DoNotOptimize(refused);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(snapshot.dump().size()));
}
BENCHMARK(BM_AppStatePush5MB)->Unit(benchmark::kMillisecond);

void BM_AppStateGetDeepPath(benchmark::State& state) {
  zentova::app::app_state::AppStateService service;
  (void)service.sync_for_tooling(big_snapshot());
  std::string path = "slices.ui";
  for (int i = 0; i < 30; ++i) path += ".level" + std::to_string(i);
  path += ".leaf";
  const json input{{"path", path}};
  for (auto _ : state) {
    auto out = service.get_path_for_tool(input);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_AppStateGetDeepPath)->Unit(benchmark::kMicrosecond);

}  // namespace
