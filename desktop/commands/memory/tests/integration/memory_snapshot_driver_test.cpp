// The window's snapshot and atlases through the IPC test driver's session, with the command line
// changing the same memory from another process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/fs/read_file.hpp"
#include "core/process/process.hpp"
#include "desktop/application/memory_service/tests/memory_wiki_fixture.hpp"
#include "testsupport/driver_session/driver_session.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands::memory {
namespace {

using nlohmann::json;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
namespace fs = std::filesystem;
namespace fixture = app::memory_service::fixture;

constexpr const char* kDriver = ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver";
constexpr const char* kZentova = ZENTOVA_BINARY_DIR "/desktop/main/zentova";

std::vector<std::string> page_ids(const json& snapshot) {
  std::vector<std::string> out;
  for (const auto& page : snapshot["wikiPages"]) out.push_back(page["id"]);
  return out;
}

TEST(MemorySnapshotDriverTest, TheWindowSeesADeletionMadeByTheCommandLine) {
  testsupport::TempDir dir{"zentova-memory-snapshot"};
  fixture::write_fixture_wiki(dir.path() / ".zentova" / "zentova_memory");
  const auto env = testsupport::driver_session_env(dir.path(), "http://127.0.0.1:9");
  testsupport::DriverSession s(kDriver, {"--session"}, env);
  ASSERT_TRUE(s.started());
  const auto call = [&](const std::string& id, const std::string& command) {
    s.send({{"id", id}, {"command", command}, {"args", json::object()}});
    return s.reply_to(id);
  };

  // Start-up warms the snapshot in the background; once it is stored, calls are served from it.
  const auto log = [&] { return core::read_file(dir.path() / "zentova.log").value_or(""); };
  for (int i = 0;
       i < 3000 && log().find("Warmed Zentova Memory snapshot cache") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const json first = call("1", "get_memory_snapshot");
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_THAT(page_ids(first["ok"]), Contains("fx-alpha-risks"));
  const json again = call("2", "get_memory_snapshot");
  EXPECT_EQ(again["ok"]["generatedAt"], first["ok"]["generatedAt"]);  // served from the cache

  core::ProcessSpec cli;
  cli.program = kZentova;
  cli.args = {"--cli", "memory", "delete", "fx-alpha-risks", "--json"};
  cli.env_overrides = env;
  cli.timeout = std::chrono::seconds(60);
  auto deleted = core::run_process(cli);
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_EQ(deleted->exit_code, 0) << deleted->stdout_text << deleted->stderr_text;

  const json after = call("3", "get_memory_snapshot");
  ASSERT_TRUE(after.contains("ok")) << after.dump();
  EXPECT_THAT(page_ids(after["ok"]), Not(Contains("fx-alpha-risks")));
  EXPECT_EQ(after["ok"]["promptMemories"].size(), first["ok"]["promptMemories"].size() - 1);

  const json atlas = call("4", "get_memory_embedding_atlas");
  ASSERT_TRUE(atlas.contains("ok")) << atlas.dump();
  EXPECT_EQ(atlas["ok"]["status"], "unavailable");
  EXPECT_EQ(atlas["ok"]["points"], json::array());
  s.close();
  s.drain();

  // Start-up also tried the local embeddings once.
  EXPECT_THAT(log(), HasSubstr("Warmed Zentova Memory snapshot cache with 23 page(s)."));
  EXPECT_THAT(log(), HasSubstr("Local memory embedding warmup failed; lexical memory search "
                               "remains available: "));
}

}  // namespace
}  // namespace zentova::commands::memory
