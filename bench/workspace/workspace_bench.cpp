// The workspace description: load (read and check), check alone, and save (check, write) of a
// document with 1,000 projects and 20,000 conversations in 100 channels.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "desktop/application/zentova_workspace_service/zentova_workspace_service.hpp"
#include "testsupport/temp_home.hpp"

namespace {

namespace ws = zentova::infra::workspace;
using zentova::app::workspace::ZentovaWorkspaceService;

ws::StateSnapshot big_state() {
  ws::StateSnapshot state;
  for (int p = 0; p < 1000; ++p) {
    ws::ProjectSnapshot project;
    project.id = "project-" + std::to_string(p);
    project.name = "Project " + std::to_string(p);
    project.path = "/home/user/work/project-" + std::to_string(p);
    project.is_default = p == 0;
    state.projects.push_back(std::move(project));
  }
  for (int ch = 0; ch < 100; ++ch) {
    ws::ChannelSnapshot channel;
    channel.id = "channel-" + std::to_string(ch);
    channel.name = "Channel " + std::to_string(ch);
    channel.agent_refs.push_back({"agent", ws::AgentSource::Builtin, "Zen", "mint", {}, {}});
    for (int c = 0; c < 200; ++c) {
      ws::ConversationSnapshot conversation;
      conversation.id = "conversation-" + std::to_string(ch) + "-" + std::to_string(c);
      conversation.title = "A conversation about item " + std::to_string(c);
      conversation.project_id = "project-" + std::to_string((ch * 200 + c) % 1000);
      conversation.path = "/home/user/work";
      conversation.tags = {"tag"};
      conversation.created_at = "2026-01-01T00:00:00+00:00";
      channel.conversations.push_back(std::move(conversation));
    }
    state.channels.push_back(std::move(channel));
  }
  state.active_project_id = "project-0";
  state.active_channel_id = "channel-0";
  state.active_conversation_id = "conversation-0-0";
  return state;
}

void BM_WorkspaceValidate(benchmark::State& bench) {
  const auto state = big_state();
  for (auto _ : bench) {
    auto checked = zentova::app::workspace::validate_workspace_state(state);
    if (!checked) bench.SkipWithError("invalid");
  }
}
BENCHMARK(BM_WorkspaceValidate)->Unit(benchmark::kMillisecond);

void BM_WorkspaceSave(benchmark::State& bench) {
  zentova::testsupport::TempDir root{"zentova-workspace-bench"};
  ZentovaWorkspaceService service(root.path() / ".zentova" / "v1");
  const auto state = big_state();
  for (auto _ : bench) {
    auto saved = service.save_workspace(state);
    if (!saved) bench.SkipWithError("save failed");
  }
}
BENCHMARK(BM_WorkspaceSave)->Unit(benchmark::kMillisecond);

void BM_WorkspaceLoad(benchmark::State& bench) {
  zentova::testsupport::TempDir root{"zentova-workspace-bench"};
  ZentovaWorkspaceService service(root.path() / ".zentova" / "v1");
  if (!service.save_workspace(big_state())) {
    bench.SkipWithError("save failed");
    return;
  }
  for (auto _ : bench) {
    auto loaded = service.load_workspace();
    if (!loaded || !*loaded) bench.SkipWithError("load failed");
  }
}
BENCHMARK(BM_WorkspaceLoad)->Unit(benchmark::kMillisecond);

}  // namespace
