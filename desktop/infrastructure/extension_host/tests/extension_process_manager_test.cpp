#include "desktop/infrastructure/extension_host/extension_process_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::extension_host {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct FakeClient final : ExtensionProcessClient {
  std::string id;
  std::vector<std::string>* stops;
  Result<void, std::string> stop_answer;
  bool killed = false;

  Result<ExtensionCapabilities, std::string> capabilities(const core::CancellationToken&) override {
    return ExtensionCapabilities{};
  }
  Result<nlohmann::json, std::string> call_tool(const std::string& name, const nlohmann::json&,
                                                const core::CancellationToken&) override {
    return nlohmann::json("called " + name);
  }
  Result<void, std::string> stop(std::chrono::milliseconds) override {
    stops->push_back(id);
    return stop_answer;
  }
  void kill() override { killed = true; }
};

ExtensionProcessConfig config(std::string id, bool hooks = false) {
  ExtensionProcessConfig c;
  c.id = id;
  c.display_name = "Ext " + id;
  c.command = "node";
  c.args = {"index.js"};
  c.provides_hooks = hooks;
  c.provides_tools = true;
  return c;
}

struct ManagerFixture : testing::Test {
  testsupport::TempDir dir;
  std::filesystem::path log_path = dir.path() / "log.txt";
  std::vector<std::string> starts;
  std::vector<std::string> stops;
  std::set<std::string> failing;
  std::map<std::string, std::shared_ptr<FakeClient>> clients;
  std::shared_ptr<ExtensionProcessManager> manager = ExtensionProcessManager::new_with_app_handle(
      nullptr,
      [this](const ExtensionProcessConfig& c)
          -> Result<std::shared_ptr<ExtensionProcessClient>, std::string> {
        starts.push_back(c.id);
        if (failing.contains(c.id)) return tl::unexpected(std::string("spawn failed: ENOENT"));
        auto client = std::make_shared<FakeClient>();
        client->id = c.id;
        client->stops = &stops;
        clients[c.id] = client;
        return client;
      },
      core::Logger(log_path.string()));

  std::string log() const { return testsupport::read_file(log_path); }
};

TEST_F(ManagerFixture, IdleEvictionLimitIsExclusive) {
  reconcile_agent_loop_extensions({config("a"), config("b")}, *manager);
  ASSERT_TRUE(manager->ensure_started("a"));
  ASSERT_TRUE(manager->ensure_started("b"));
  const auto now = std::chrono::steady_clock::now();
  clients["a"]->touch(now - std::chrono::seconds(300));
  clients["b"]->touch(now - std::chrono::seconds(301));
  manager->evict_idle(kExtensionIdleLimit, now);
  EXPECT_THAT(manager->running_extension_ids(), ElementsAre("a"));
  EXPECT_THAT(stops, ElementsAre("b"));
  EXPECT_THAT(log(), HasSubstr("[INFO] ExtHost: evicting idle extension 'Ext b' (b)"));
}

TEST_F(ManagerFixture, EmptyListKeepsRegistrationsAndProcesses) {
  reconcile_agent_loop_extensions({config("a", true)}, *manager);
  ASSERT_THAT(manager->running_extension_ids(), ElementsAre("a"));  // hook provider started
  reconcile_agent_loop_extensions({}, *manager);
  EXPECT_FALSE(manager->is_empty());
  EXPECT_THAT(manager->running_extension_ids(), ElementsAre("a"));
  EXPECT_THAT(stops, IsEmpty());
}

TEST_F(ManagerFixture, DroppedAndChangedExtensionsAreStoppedUnchangedKept) {
  reconcile_agent_loop_extensions({config("a", true), config("b", true), config("c", true)},
                                  *manager);
  ASSERT_EQ(manager->running_extension_ids().size(), 3u);
  std::ofstream(log_path, std::ios::trunc).close();
  auto changed = config("b", true);
  changed.env["TOKEN_MODE"] = "2";
  starts.clear();
  reconcile_agent_loop_extensions({config("a", true), changed}, *manager);
  EXPECT_THAT(stops, ElementsAre("b", "c"));
  EXPECT_EQ(manager->registered_hook_provider_extension_ids(),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_THAT(starts, ElementsAre("b"));  // restarted with its new configuration
  const auto text = log();
  EXPECT_THAT(text, HasSubstr("ExtHost: registered extension 'Ext b' (b)"));
  EXPECT_THAT(text, testing::Not(HasSubstr("(a)")));
  EXPECT_EQ(manager->start_lock_count(), 2u);
}

TEST_F(ManagerFixture, FailingHookProviderIsFailOpen) {
  failing.insert("bad");
  reconcile_agent_loop_extensions({config("bad", true), config("good", true)}, *manager);
  EXPECT_THAT(manager->running_extension_ids(), ElementsAre("good"));
  EXPECT_THAT(log(), HasSubstr("[WARN] ExtHost: failed to start SDK extension 'bad' for hook "
                               "registration (fail-open): spawn failed: ENOENT"));
}

TEST_F(ManagerFixture, DefaultLauncherIsNotAvailable) {
  auto plain = ExtensionProcessManager::new_with_app_handle(nullptr);
  plain->register_extensions({config("x")});
  auto started = plain->ensure_started("x");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kExtensionProcessesNotAvailable);
  EXPECT_FALSE(plain->ensure_started("unknown"));
}

TEST_F(ManagerFixture, StopAllEmptiesTheMapAndKillsWhatDoesNotStop) {
  reconcile_agent_loop_extensions({config("a", true), config("b", true)}, *manager);
  clients["a"]->stop_answer = tl::unexpected(std::string("timed out"));
  clients["b"]->stop_answer = tl::unexpected(std::string("broken pipe"));
  manager->stop_all();
  EXPECT_THAT(manager->running_extension_ids(), IsEmpty());
  EXPECT_TRUE(clients["a"]->killed);
  EXPECT_TRUE(clients["b"]->killed);
  const auto text = log();
  EXPECT_THAT(text, HasSubstr("ExtHost: timed out stopping extension 'a' during shutdown; "
                              "force-killing process group"));
  EXPECT_THAT(text, HasSubstr("ExtHost: error stopping extension 'b' during shutdown: broken "
                              "pipe; force-killing process group"));
}

TEST_F(ManagerFixture, ShuttingDownRegistersNothing) {
  manager->set_shutting_down(true);
  reconcile_agent_loop_extensions({config("a", true)}, *manager);
  EXPECT_TRUE(manager->is_empty());
  EXPECT_THAT(starts, IsEmpty());
}

TEST(ExtensionTools, RegisteredNamesAndValidation) {
  EXPECT_EQ(extension_tool_registered_name("My-Ext", "Do It"), "ext_my_ext_do_it");
  auto manager = ExtensionProcessManager::new_with_app_handle(nullptr);
  agent::ToolRegistry registry;
  ASSERT_TRUE(register_sdk_extension_tools(
      registry, "acme",
      {{{"name", "lookup"}, {"description", "Looks up"}, {"inputSchema", {{"type", "object"}}}}},
      manager));
  ASSERT_TRUE(registry.spec("ext_acme_lookup"));
  EXPECT_EQ(registry.spec("ext_acme_lookup")->description, "Looks up");

  auto refused = register_sdk_extension_tools(
      registry, "acme", {{{"name", "bad"}, {"inputSchema", {{"type", "string"}}}}}, manager);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "SDK extension tool 'ext_acme_bad' from extension 'acme' failed schema validation: "
            "extension tool 'ext_acme_bad' input_schema declares type 'string', expected an "
            "object schema (type: \"object\")");
  EXPECT_FALSE(registry.spec("ext_acme_bad"));
}

}  // namespace
}  // namespace zentova::infra::extension_host
