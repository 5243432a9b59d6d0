// Command-line chat costs: the whole `chat run` process with a one-line reply (the fake model
// service answers at once, so the time is the program's own), recording a long streamed turn
// into the session ledger, and NDJSON event encoding.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "core/process/process.hpp"
#include "desktop/application/headless_chat_session_service/headless_chat_session_service.hpp"
#include "desktop/cli_runtime/chat_event_output.hpp"
#include "testsupport/temp_home.hpp"

namespace {

using namespace zentova;
using nlohmann::json;

std::filesystem::path binary(const char* relative) {
  return std::filesystem::path(ZENTOVA_BINARY_DIR) / relative;
}

void BM_ChatRunProcessOneLineReply(benchmark::State& state) {
  testsupport::TempDir home;
  json script = json::array();
  for (int i = 0; i < 10000; ++i) script.push_back({{"text", {"hi"}}});
  std::ofstream(home.path() / "script.json") << script.dump();
  core::ProcessSpec server;
  server.program = binary("testsupport/fake_provider_program/zentova_fake_provider").string();
  server.args = {(home.path() / "script.json").string()};
  auto provider = core::ChildProcess::spawn(server);
  if (!provider) return state.SkipWithError(provider.error().c_str());
  auto port = provider->read_line(core::Stream::Stdout, {}, std::chrono::seconds(10));
  if (!port || !*port) return state.SkipWithError("no port");
  std::filesystem::create_directories(home.path() / ".zentova" / "v1");
  std::ofstream(home.path() / ".zentova" / "v1" / "app_settings.json") << json{
      {"modelProvider", "openai-compatible"},
      {"openaiCompatibleEndpoints",
       {{{"id", "fake"},
         {"baseUrl", "http://127.0.0.1:" + **port + "/v1"},
         {"modelId", "fake-model"}}}}}.dump();
  core::ProcessSpec spec;
  spec.program = binary("desktop/main/zentova").string();
  spec.args = {"--cli", "chat", "run", "hello"};
  spec.env_overrides["HOME"] = home.path().string();
  spec.env_overrides["ZENTOVA_LOG_PATH"] = (home.path() / "log").string();
  spec.env_overrides["ZENTOVA_SECRET_STORE_BACKEND"] = "file";
  spec.stdin_data = "";
  for (auto _ : state) {
    auto out = core::run_process(spec);
    if (!out || out->exit_code != 0) return state.SkipWithError("chat run failed");
  }
}
BENCHMARK(BM_ChatRunProcessOneLineReply)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LedgerRecordsLongTurn(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto deltas = static_cast<int>(state.range(0));
  for (auto _ : state) {
    app::headless_chat::HeadlessChatSessionService ledger(dir.path());
    (void)ledger.mark_running("s", "p", "m", std::nullopt);
    for (int i = 0; i < deltas; ++i) {
      (void)ledger.append_event("s", "chat_text_delta",
                                {{"text", "token " + std::to_string(i)}, {"type", "text_delta"}});
    }
    (void)ledger.complete("s", deltas);
  }
}
BENCHMARK(BM_LedgerRecordsLongTurn)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_NdjsonEventEncoding(benchmark::State& state) {
  const app::ChatEvent events[] = {
      app::chat_event::TextDelta{"a streamed fragment of text"},
      app::chat_event::ToolStart{"call_1", "run_command", {{"command", "ls -la"}}, std::nullopt},
      app::chat_event::ToolComplete{"call_1", "run_command", std::string(400, 'x'), std::nullopt}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& event : events) bytes += cli_runtime::cli_event_ndjson_line(event).size();
  }
  state.SetItemsProcessed(state.iterations() * 3);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_NdjsonEventEncoding);

}  // namespace
