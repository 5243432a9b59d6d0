#include "desktop/infrastructure/mcp/executor_local.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::mcp {
namespace {

TEST(ExecutorLocal, BaseUrlNormalisation) {
  struct Case {
    const char* input;
    const char* base;  // or the error
    const char* mcp = nullptr;
  };
  const Case cases[] = {
      {"localhost:8788", "http://localhost:8788", "http://localhost:8788/mcp"},
      {"  http://127.0.0.1:8788/mcp/  ", "http://127.0.0.1:8788", "http://127.0.0.1:8788/mcp"},
      {"http://127.0.0.1:8788/MCP", "http://127.0.0.1:8788/MCP", "http://127.0.0.1:8788/MCP/mcp"},
      {"https://localhost/api", "https://localhost/api", "https://localhost/api/mcp"},
      {"http://localhost:80", "http://localhost", "http://localhost/mcp"},
      {"http://h/a/mcp/mcp", "http://h/a/mcp", "http://h/a/mcp/mcp"},
      {"   ", "Executor service URL cannot be empty."},
      {"http://localhost:8788/?", "Executor URL must not include query parameters or a fragment."},
      {"http://localhost:8788/#", "Executor URL must not include query parameters or a fragment."},
      {"ws://localhost:8788", "Executor URL must start with http:// or https://."},
      {"mailto:a", "Executor URL must be a valid HTTP or HTTPS URL."},
      {"http://u:p@localhost", "Executor URL must not include a username or password."},
  };
  for (const auto& c : cases) {
    auto normalized = normalize_executor_base_url(c.input);
    if (c.mcp != nullptr) {
      ASSERT_TRUE(normalized) << c.input << ": " << normalized.error();
      EXPECT_EQ(normalized->base_url, c.base) << c.input;
      EXPECT_EQ(normalized->mcp_uri, c.mcp) << c.input;
    } else {
      ASSERT_FALSE(normalized) << c.input;
      EXPECT_EQ(normalized.error(), c.base) << c.input;
    }
  }
}

TEST(ExecutorLocal, LocalHosts) {
  for (const char* local :
       {"http://LOCALHOST:1", "http://127.1:1", "http://0.0.0.0", "http://[::1]:9"}) {
    EXPECT_TRUE(is_local_executor_url(local)) << local;
  }
  for (const char* other :
       {"http://localhost.:1", "http://10.0.0.5:8788", "nonsense", "mailto:x"}) {
    EXPECT_FALSE(is_local_executor_url(other)) << other;
  }
}

class ExecutorManifest : public ::testing::Test {
 protected:
  void write_manifest(const std::string& text) {
    const auto path = home_.path() / ".executor" / "server-control" / "server.json";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  testsupport::TempHome home_;
};

TEST_F(ExecutorManifest, ReadingTheControlFile) {
  EXPECT_FALSE(read_executor_local_control());
  write_manifest(
      R"({"connection":{"origin":"http://127.0.0.1:9999","auth":{"kind":"bearer","token":" t "}},"extra":1})");
  auto control = read_executor_local_control();
  ASSERT_TRUE(control);
  EXPECT_EQ(control->origin, "http://127.0.0.1:9999");
  EXPECT_EQ(control->bearer_token, " t ");
  for (const char* no_token :
       {R"({"connection":{"origin":"o","auth":{"kind":"Bearer","token":"t"}}})",
        R"({"connection":{"origin":"o","auth":{"kind":"bearer","token":"  "}}})",
        R"({"connection":{"origin":"o","auth":null}})"}) {
    write_manifest(no_token);
    auto read = read_executor_local_control();
    ASSERT_TRUE(read) << no_token;
    EXPECT_FALSE(read->bearer_token) << no_token;
  }
  for (const char* unusable : {R"({"connection":null})", R"({"connection":{}})",
                               R"({"connection":{"origin":"a","origin":"b"}})", "not json"}) {
    write_manifest(unusable);
    EXPECT_FALSE(read_executor_local_control()) << unusable;
  }
  // EXECUTOR_HOME wins and gets no ".executor".
  const auto other = home_.path() / "elsewhere";
  std::filesystem::create_directories(other / "server-control");
  std::ofstream(other / "server-control" / "server.json") << R"({"connection":{"origin":"x"}})";
  ::setenv("EXECUTOR_HOME", other.c_str(), 1);
  auto overridden = read_executor_local_control();
  ::unsetenv("EXECUTOR_HOME");
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->origin, "x");
}

TEST_F(ExecutorManifest, DiscoveryPrefersTheLocalAdvertisedOrigin) {
  ExecutorLocalControl local{"http://127.0.0.1:9999", "tok"};
  auto found = discovered_executor_local_endpoint_with_control("http://localhost:8788", local);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->base_url, "http://127.0.0.1:9999");
  EXPECT_TRUE(found->control);

  auto remote = discovered_executor_local_endpoint_with_control(
      "http://localhost:8788", ExecutorLocalControl{"http://10.0.0.5:1", "tok"});
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->base_url, "http://localhost:8788");
  EXPECT_FALSE(remote->control);

  auto blank = discovered_executor_local_endpoint_with_control(
      "http://localhost:8788", ExecutorLocalControl{"  ", std::nullopt});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Executor service URL cannot be empty.");
}

TEST_F(ExecutorManifest, TokenRepairStoresOnlyWhenNothingIsStored) {
  McpHttpServerConfig config;
  config.name = "executor";
  config.url = "http://localhost:8788/mcp";
  config.token_env_key = EXECUTOR_LOCAL_BEARER_TOKEN_KEY;
  write_manifest(
      R"({"connection":{"origin":"http://127.0.0.1:9999","auth":{"kind":"bearer","token":"from-manifest"}}})");

  for (auto other : {std::string("Executor"), std::string("executor2")}) {
    auto renamed = config;
    renamed.name = other;
    EXPECT_EQ(repair_executor_local_bearer_token_for_http_config(renamed), false);
  }
  auto other_key = config;
  other_key.token_env_key = "SOMETHING_ELSE";
  EXPECT_EQ(repair_executor_local_bearer_token_for_http_config(other_key), false);
  auto remote = config;
  remote.url = "http://10.0.0.5:8788";
  EXPECT_EQ(repair_executor_local_bearer_token_for_http_config(remote), false);

  EXPECT_EQ(repair_executor_local_bearer_token_for_http_config(config), true);
  CredentialsVault vault;
  EXPECT_EQ(*vault.load_extension_secret(EXECUTOR_LOCAL_BEARER_TOKEN_KEY), "from-manifest");
  write_manifest(
      R"({"connection":{"origin":"http://127.0.0.1:9999","auth":{"kind":"bearer","token":"newer"}}})");
  EXPECT_EQ(repair_executor_local_bearer_token_for_http_config(config), false);
  EXPECT_EQ(*vault.load_extension_secret(EXECUTOR_LOCAL_BEARER_TOKEN_KEY), "from-manifest");
}

}  // namespace
}  // namespace zentova::infra::mcp
