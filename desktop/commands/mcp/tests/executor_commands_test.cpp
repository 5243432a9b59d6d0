#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/commands/mcp/executor_local_commands.hpp"
#include "desktop/infrastructure/mcp/executor_local.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "testsupport/loopback_http_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

using infra::mcp::EXECUTOR_LOCAL_BEARER_TOKEN_KEY;

class ExecutorCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_.start();
    // Fake "executor" and "npm" commands on a PATH of our own.
    bin_ = home_.path() / "bin";
    std::filesystem::create_directories(bin_);
    for (const char* name : {"executor", "npm"}) {
      std::ofstream(bin_ / name) << "#!/bin/sh\nexit 0\n";
      std::filesystem::permissions(bin_ / name, std::filesystem::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    old_path_ = path != nullptr ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

  void write_manifest(const std::string& origin, const std::string& auth) {
    const auto path = home_.path() / ".executor" / "server-control" / "server.json";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << R"({"connection":{"origin":")" + origin + R"(","auth":)" + auth + "}}";
  }
  std::string daemon_origin() const { return daemon_.base_url(); }

  testsupport::TempHome home_;
  testsupport::LoopbackHttpServer daemon_;
  std::filesystem::path bin_;
  std::string old_path_;
};

TEST_F(ExecutorCommands, StatusFollowsTheManifestAndTheProbe) {
  write_manifest(daemon_origin(), R"({"kind":"bearer","token":"s3cret"})");
  auto status = executor_local_status_for("http://localhost:8788");
  ASSERT_TRUE(status) << status.error();
  auto json = status->to_json();
  EXPECT_EQ(json["baseUrl"], daemon_origin());
  EXPECT_EQ(json["mcpUri"], daemon_origin() + "/mcp");
  EXPECT_EQ(json["cliInstalled"], true);
  EXPECT_EQ(json["cliPath"], (bin_ / "executor").string());
  EXPECT_EQ(json["npmInstalled"], true);
  EXPECT_EQ(json["serviceReachable"], true);
  EXPECT_EQ(json["authRequired"], true);
  EXPECT_EQ(json["bearerTokenEnvKey"], EXECUTOR_LOCAL_BEARER_TOKEN_KEY);
  EXPECT_EQ(json["error"], nullptr);
  EXPECT_EQ(json.dump().find("s3cret"), std::string::npos);
}

TEST_F(ExecutorCommands, NothingListening) {
  const int port = testsupport::unused_loopback_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  write_manifest(url, R"({"kind":"bearer","token":"t"})");
  auto status = executor_local_status_for(url);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->service_reachable);
  EXPECT_FALSE(status->error);
  auto prepared = prepare_executor_local_connection_blocking(url);
  ASSERT_TRUE(prepared);
  EXPECT_FALSE(prepared->bearer_token_env_key);  // nothing stored while the daemon is down
  EXPECT_FALSE(*infra::CredentialsVault().load_extension_secret(EXECUTOR_LOCAL_BEARER_TOKEN_KEY));
  auto ui = open_executor_local_ui_blocking(url);
  ASSERT_FALSE(ui);
  EXPECT_EQ(ui.error(),
            "Local Executor is not reachable at " + url + ". Start local Executor first.");
}

TEST_F(ExecutorCommands, RemoteAddressesAreRefused) {
  const std::string remote = "http://10.0.0.5:8788";
  EXPECT_EQ(executor_local_status_for(remote).error(),
            "Local Executor status only supports localhost URLs.");
  EXPECT_EQ(prepare_executor_local_connection_blocking(remote).error(),
            "Local Executor connection preparation only supports localhost URLs.");
  EXPECT_EQ(install_executor_local_service_blocking(remote).error(),
            "Local Executor install only supports localhost URLs.");
  EXPECT_EQ(open_executor_local_ui_blocking(remote).error(),
            "Local Executor UI opening only supports localhost URLs.");
}

TEST_F(ExecutorCommands, PreparationStoresTheTokenAndTheLinkCarriesIt) {
  write_manifest(daemon_origin(), R"({"kind":"bearer","token":" a b&c "})");
  auto prepared = prepare_executor_local_connection_blocking("localhost:1");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->bearer_token_env_key, EXECUTOR_LOCAL_BEARER_TOKEN_KEY);
  EXPECT_EQ(*infra::CredentialsVault().load_extension_secret(EXECUTOR_LOCAL_BEARER_TOKEN_KEY),
            " a b&c ");
  auto ui = open_executor_local_ui_blocking("localhost:1");
  ASSERT_TRUE(ui) << ui.error();
  EXPECT_EQ(ui->href, daemon_origin() + "/?_token=a+b%26c");
  // The install finds the daemon reachable and runs nothing.
  auto installed = install_executor_local_service_blocking("localhost:1");
  ASSERT_TRUE(installed);
  EXPECT_TRUE(installed->service_reachable);

  write_manifest(daemon_origin(), "null");
  auto plain = open_executor_local_ui_blocking("localhost:1");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->href, daemon_origin());
  EXPECT_FALSE(plain->status.auth_required);
}

TEST(ExecutorInstallScript, IsTheFixedScript) {
  EXPECT_EQ(executor_install_script().size(), 267u);
  EXPECT_THAT(std::string(executor_install_script()),
              ::testing::HasSubstr("npm install -g executor\nfi\nexecutor install\n"));
}

TEST(ExecutorCommandPath, PathsAndPathLookup) {
  EXPECT_EQ(command_path("/bin/sh"), "/bin/sh");
  EXPECT_FALSE(command_path("/no/such/program"));
  EXPECT_FALSE(command_path("/bin"));  // a folder is not a command
  EXPECT_TRUE(command_path("sh"));
}

}  // namespace
}  // namespace zentova::commands
