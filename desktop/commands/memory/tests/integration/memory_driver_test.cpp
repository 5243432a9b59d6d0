// The memory tools and page commands through the real programs: the IPC test driver's session
// mode with the fake model service on 127.0.0.1, one-shot drivers racing each other, and
// `zentova --cli tools call`.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "core/fs/read_file.hpp"
#include "core/process/process.hpp"
#include "desktop/application/memory_service/tests/memory_wiki_fixture.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "testsupport/driver_session/driver_session.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands::memory {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testsupport::kOpenAiChatPath;
using testsupport::ScriptedReply;
namespace fs = std::filesystem;
namespace fixture = app::memory_service::fixture;

constexpr const char* kDriver = ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver";
constexpr const char* kZentova = ZENTOVA_BINARY_DIR "/desktop/main/zentova";

struct MemoryDriverTest : testing::Test {
  void SetUp() override { fixture::write_fixture_wiki(root()); }
  fs::path root() const { return dir.path() / ".zentova" / "zentova_memory"; }
  std::map<std::string, std::string> env() const {
    return testsupport::driver_session_env(dir.path(), server.base_url());
  }
  testsupport::DriverSession session() {
    testsupport::DriverSession s(kDriver, {"--session"}, env());
    EXPECT_TRUE(s.started());
    return s;
  }
  zentova::memory::WikiPage page(const std::string& id) const {
    zentova::memory::WorkspaceConfig config;
    config.root = root();
    auto ws = zentova::memory::MemoryWorkspace::create(config);
    EXPECT_TRUE(ws);
    auto found = ws->get_page(id);
    EXPECT_TRUE(found) << id;
    return found ? *found : zentova::memory::WikiPage{};
  }
  // A one-shot program run with the session's environment.
  core::ProcessOutput run(const std::string& program, std::vector<std::string> args) const {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env_overrides = env();
    spec.timeout = std::chrono::seconds(60);
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : core::ProcessOutput{};
  }

  testsupport::TempDir dir{"zentova-memory-driver"};
  testsupport::FakeProviderServer server;
};

std::string system_text(const json& body) {
  for (const auto& message : body["messages"]) {
    if (message["role"] == "system" && message["content"].is_string()) return message["content"];
  }
  return "";
}

TEST_F(MemoryDriverTest, TheAgentRecallsAndArchivesThroughItsMemoryTools) {
  server.enqueue(kOpenAiChatPath,
                 ScriptedReply::tool_reply(
                     {{"call_glance", "memory_glance", R"({"query":"Alpha launch"})"},
                      {"call_recall", "memory_recall",
                       R"({"query":"Alpha launch budget","folderPath":"projects/alpha"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::tool_reply({{"call_archive", "memory_archive",
                                                              R"({"id":"fx-alpha-risks"})"}}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Done."}));
  server.enqueue(kOpenAiChatPath, ScriptedReply::text_reply({"Hi."}));
  auto s = session();
  s.send({{"id", "1"},
          {"execute",
           {{"conversationId", "c-memory"},
            {"providerId", "openai"},
            {"modelId", "gpt-4o"},
            {"message", "What is the Alpha budget? Archive the risks page."},
            {"streamContent", true}}}});
  ASSERT_TRUE(s.reply_to("1").contains("ok"));
  s.send({{"id", "2"},
          {"command", "send_message"},
          {"args",
           {{"request",
             {{"message", "Hello"},
              {"sessionId", "c-window"},
              {"provider", "openai"},
              {"modelId", "gpt-4o"},
              {"history", json::array()},
              {"settings", {{"stream_content", true}}}}}}}});
  EXPECT_EQ(s.reply_to("2"), (json{{"id", "2"}, {"ok", "Hi."}}));
  s.close();
  s.drain();

  std::optional<json> reply;
  for (const auto& line : s.lines()) {
    EXPECT_NE(line.value("event", json()), "tool-approval-request") << line.dump();
    if (line.value("id", json()) == "1" && !line.contains("chatEvent")) reply = line;
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (json{{"id", "1"}, {"ok", "Done."}}));

  const auto requests = server.requests_for(kOpenAiChatPath);
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_THAT(system_text(requests[0].json()),
              testing::StartsWith("## Zentova Working Memory Brief\n\n- ["));
  // The window's send_message prompt starts with the memory section too.
  EXPECT_THAT(system_text(requests[3].json()),
              testing::StartsWith("## Zentova Working Memory Brief\n\n- ["));
  const std::string second = requests[1].json().dump();
  EXPECT_THAT(second, HasSubstr("Memory Glance\\nQuery: alpha launch"));
  EXPECT_THAT(second, HasSubstr("Memory retrieval pack\\nQuery: "));
  EXPECT_THAT(second, HasSubstr("Path: projects/alpha/"));
  // The recall kept projects/alpha only; the glance (no folder) may show anything.
  const auto recall_at = second.find("Memory retrieval pack");
  EXPECT_EQ(second.find("projects/alphabet", recall_at), std::string::npos);
  EXPECT_THAT(requests[2].json().dump(), HasSubstr("Archived memory: fx-alpha-risks"));
  EXPECT_TRUE(page("fx-alpha-risks").archived);
}

TEST_F(MemoryDriverTest, PageCommandsAndTheDemoSession) {
  auto s = session();
  const auto call = [&](const std::string& id, const std::string& command, json args) {
    s.send({{"id", id}, {"command", command}, {"args", std::move(args)}});
    return s.reply_to(id);
  };
  const json seeded = call("1", "seed_demo_memories", json::object());
  const json again = call("2", "seed_demo_memories", {{"force", false}});
  ASSERT_TRUE(seeded.contains("ok")) << seeded.dump();
  EXPECT_EQ(seeded["ok"]["pageCount"], 9);
  EXPECT_EQ(again["ok"]["seededAt"], seeded["ok"]["seededAt"]);

  const json listed = call("3", "list_memory_pages", json::object());
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  std::vector<std::string> updated;
  for (const auto& p : listed["ok"]) updated.push_back(p["updatedAt"]);
  EXPECT_TRUE(std::is_sorted(updated.rbegin(), updated.rend()));
  EXPECT_EQ(listed["ok"].size(), 23u + 9u);
  const json health = call("4", "list_memory_pages", {{"entityKind", " Health-Area "}});
  ASSERT_EQ(health["ok"].size(), 1u);
  EXPECT_EQ(health["ok"][0]["id"], "fx-sleep");

  const std::string demo_id = "zentova_memory::mira-castell";
  const json demo = call("5", "get_memory_page_detail", {{"pageId", demo_id}});
  EXPECT_EQ(demo["ok"]["page"]["id"], demo_id);
  EXPECT_EQ(call("6", "clear_demo_memories", json::object())["ok"], (json{{"cleared", true}}));
  EXPECT_EQ(call("7", "get_memory_page_detail", {{"pageId", demo_id}})["error"],
            "Memory page `" + demo_id + "` is only available during an active demo session.");

  const json folder =
      call("8", "create_memory_folder", {{"input", {{"folderPath", "areas/Garden"}}}});
  EXPECT_EQ(folder["ok"], (json{{"path", "areas/Garden"},
                                {"name", "Garden"},
                                {"parentPath", "areas"},
                                {"knowledgeSection", "areas"},
                                {"writable", true}}));

  const json edited =
      call("9", "update_memory_page",
           {{"input", {{"id", "fx-tea"}, {"title", " Tea "}, {"tags", {"a", "b"}}}}});
  ASSERT_TRUE(edited.contains("ok")) << edited.dump();
  EXPECT_EQ(edited["ok"]["page"]["title"], "Tea");
  EXPECT_EQ(edited["ok"]["page"]["tags"], json::array({"a", "b"}));
  const auto text =
      core::read_file(root() / "wiki" / edited["ok"]["page"]["relativePath"].get<std::string>());
  ASSERT_TRUE(text);
  EXPECT_THAT(*text, HasSubstr("title: Tea\n"));
  struct stat info {};
  const auto queue = root() / ".ingest" / "pending-page-reclassifications.json";
  ASSERT_EQ(::stat(queue.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  EXPECT_EQ(call("10", "create_memory_page", {{"input", {{"title", "Trip"}}}})["error"],
            "Command execution failed: Memory write admission is not available yet in this build.");
  for (const auto& [limit, used] :
       std::vector<std::pair<json, int>>{{0, 1}, {500, 50}, {nullptr, 24}}) {
    json input = {{"query", "Alpha"}};
    if (!limit.is_null()) input["limit"] = limit;
    EXPECT_EQ(call("p" + std::to_string(used), "preview_memory_recall_resource",
                   {{"input", input}})["ok"]["limit"],
              used);
  }
  s.close();
  s.drain();
  EXPECT_THAT(core::read_file(dir.path() / "zentova.log").value_or(""),
              HasSubstr("Memory page reclassification is not available yet in this build; saved "
                        "edits wait in the queue."));
}

// The desktop program and the command line write the same pages and queue: three processes
// saving three fields of one page all land, and an archive racing an edit stays archived.
TEST_F(MemoryDriverTest, RacingProcessesLoseNothing) {
  for (int round = 0; round < 3; ++round) {
    const std::string suffix = std::to_string(round);
    auto title = std::async(std::launch::async, [&] {
      return run(kDriver,
                 {"update_memory_page",
                  json{{"input", {{"id", "fx-goals"}, {"title", "Goals " + suffix}}}}.dump()});
    });
    auto summary = std::async(std::launch::async, [&] {
      return run(kDriver,
                 {"update_memory_page",
                  json{{"input", {{"id", "fx-goals"}, {"summary", "Summary " + suffix}}}}.dump()});
    });
    auto tags = std::async(std::launch::async, [&] {
      return run(kDriver,
                 {"update_memory_page",
                  json{{"input", {{"id", "fx-goals"}, {"tags", {"tag" + suffix}}}}}.dump()});
    });
    for (auto* f : {&title, &summary, &tags}) {
      const auto out = f->get();
      EXPECT_TRUE(out.success()) << out.stderr_text;
    }
    const auto goals = page("fx-goals");
    EXPECT_EQ(goals.title, "Goals " + suffix);
    EXPECT_EQ(goals.summary, "Summary " + suffix);
    EXPECT_EQ(goals.tags, std::vector<std::string>{"tag" + suffix});
    auto queue = json::parse(
        core::read_file(root() / ".ingest" / "pending-page-reclassifications.json").value());
    EXPECT_EQ(std::count_if(queue["pages"].begin(), queue["pages"].end(),
                            [](const json& e) { return e["pageId"] == "fx-goals"; }),
              1);

    // Saves of three other pages at once: each queue entry lands.
    std::vector<std::future<core::ProcessOutput>> saves;
    for (const char* other : {"fx-cy", "fx-ben", "fx-music"}) {
      saves.push_back(std::async(std::launch::async, [&, other] {
        return run(kDriver, {"update_memory_page",
                             json{{"input", {{"id", other}, {"summary", "S " + suffix}}}}.dump()});
      }));
    }
    for (auto& save : saves) EXPECT_TRUE(save.get().success());
    const auto queued = json::parse(
        core::read_file(root() / ".ingest" / "pending-page-reclassifications.json").value());
    std::set<std::string> ids;
    for (const auto& e : queued["pages"]) ids.insert(e["pageId"]);
    for (const char* other : {"fx-cy", "fx-ben", "fx-music", "fx-goals"})
      EXPECT_TRUE(ids.count(other)) << other << " round " << round;

    const std::string id = round == 0 ? "fx-shell" : round == 1 ? "fx-editor" : "fx-office";
    auto edit = std::async(std::launch::async, [&] {
      return run(kDriver, {"update_memory_page",
                           json{{"input", {{"id", id}, {"summary", "Edited " + suffix}}}}.dump()});
    });
    auto archive = std::async(std::launch::async, [&] {
      return run(kZentova, {"--cli", "tools", "call", "memory_archive", "--yes", "--payload",
                            json{{"id", id}}.dump()});
    });
    const auto edited = edit.get();
    const auto archived = archive.get();
    EXPECT_TRUE(edited.success()) << edited.stderr_text;
    EXPECT_THAT(archived.stdout_text, HasSubstr("Archived memory: " + id));
    const auto after = page(id);
    EXPECT_TRUE(after.archived) << id;
    EXPECT_EQ(after.summary, "Edited " + suffix);
  }
}

TEST_F(MemoryDriverTest, ToolsCallRoutesTheMemoryTools) {
  const auto call = [&](const std::string& tool, const json& input,
                        std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--cli", "tools", "call", tool, "--payload", input.dump()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto out = run(kZentova, args);
    return json::parse(out.stdout_text, nullptr, false);
  };
  const std::vector<std::pair<std::string, json>> reads = {
      {"memory_recall", {{"query", "Alpha"}}},  {"memory_glance", {{"query", "tea"}}},
      {"memory_detail", {{"id", "fx-tea"}}},    {"memory_list_areas", json::object()},
      {"memory_graph_outline", json::object()}, {"memory_graph_children", json::object()},
  };
  for (const auto& [tool, input] : reads) {
    const json out = call(tool, input);
    ASSERT_FALSE(out.is_discarded()) << tool;
    EXPECT_EQ(out["isError"], false) << tool << " " << out.dump();
  }
  const json stored = call("memory_store", {{"summary", "likes tea"}}, {"--yes"});
  EXPECT_EQ(stored["isError"], true);
  EXPECT_EQ(stored["output"],
            "Command execution failed: Memory write admission is not available yet in this build.");
  const auto refused = run(kZentova, {"--cli", "tools", "call", "memory_archive", "--payload",
                                      json{{"id", "fx-tea"}}.dump()});
  EXPECT_FALSE(refused.success());
  EXPECT_THAT(refused.stdout_text + refused.stderr_text,
              HasSubstr("tools call memory_archive requires --yes because it can mutate local "
                        "state, launch apps, or run commands."));
  EXPECT_FALSE(page("fx-tea").archived);
}

}  // namespace
}  // namespace zentova::commands::memory
