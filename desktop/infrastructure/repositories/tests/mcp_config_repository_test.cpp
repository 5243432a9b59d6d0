#include "desktop/infrastructure/repositories/mcp_config_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::vector<std::string> names(const McpConfigFile& file) {
  std::vector<std::string> out;
  for (const auto& [name, config] : file.mcp_servers) out.push_back(name);
  return out;
}

class McpConfigFileTest : public ::testing::Test {
 protected:
  testsupport::TempHome home_;
  McpConfigRepository repo_;
};

TEST_F(McpConfigFileTest, FirstLoadSeedsTheBuiltInsPrivatelyAndOnce) {
  auto loaded = repo_.load_mcp_config();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_THAT(names(*loaded), ElementsAre("browser-use", "canvas", "crawl4ai", "cua-driver"));
  EXPECT_EQ(repo_.config_path(), home_.data_dir() / "mcp_servers.json");
  const std::string text = read_text(repo_.config_path());
  EXPECT_THAT(text, HasSubstr("\"canvas\": {\n      \"command\": \"canvas-mcp-server\",\n      "
                              "\"args\": [],\n      \"env\": {},\n      \"disabled\": true,\n      "
                              "\"autoApprove\": []\n    }"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("suppressedBundledServers")));
  EXPECT_NE(text.back(), '\n');
  struct stat info;
  ASSERT_EQ(::stat(repo_.config_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home_.data_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  write_text(repo_.config_path(), text + " ");  // a load of a complete file does not rewrite it
  ASSERT_TRUE(repo_.load_mcp_config());
  EXPECT_EQ(read_text(repo_.config_path()), text + " ");
}

TEST_F(McpConfigFileTest, RefusedFilesStayUntouched) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "Failed to parse MCP config: missing field `mcpServers` at line 1 column"},
      {R"({"mcpServers":{},"mcpServers":{}})", "duplicate field `mcpServers`"},
      {R"({"mcpServers":{"a":{"args":null}}})", "invalid type: null"},
      {R"({"mcpServers":{"a":{"transport":"sse"}}})", "unknown variant `sse`"},
      {R"({"mcpServers":{"a":{"auth":{"kind":"bearer"}}}})", "missing field `tokenEnvKey`"},
      {R"({"mcpServers":{"a":{"auth":{}}}})", "missing field `kind`"},
      {R"({"mcpServers":{}} x)", "Failed to parse MCP config: "},
  };
  for (const auto& c : cases) {
    write_text(repo_.config_path(), c.text);
    auto loaded = repo_.load_mcp_config();
    ASSERT_FALSE(loaded) << c.text;
    EXPECT_THAT(loaded.error().to_string(), HasSubstr(c.error)) << c.text;
    EXPECT_THAT(loaded.error().to_string(), HasSubstr("File system error: "));
    EXPECT_EQ(read_text(repo_.config_path()), c.text);
  }
}

TEST_F(McpConfigFileTest, SuppressionSeedingAndUserEntries) {
  write_text(repo_.config_path(), R"({
    "mcpServers": {
      "canvas": {"command": "x"},
      "crawl4ai": {"command": "mine", "disabled": false, "unknownKey": 1},
      "tiny": {},
      "http": {"transport": null, "uri": null, "auth": {"kind": "none", "extra": 1}}
    },
    "suppressedBundledServers": [" canvas ", "canvas", "", "not-built-in"]
  })");
  auto loaded = repo_.load_mcp_config();
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_THAT(loaded->suppressed_bundled_servers, ElementsAre("canvas"));
  EXPECT_THAT(names(*loaded), ElementsAre("browser-use", "crawl4ai", "cua-driver", "http", "tiny"));
  EXPECT_EQ(loaded->mcp_servers["crawl4ai"].command, "mine");  // seeding never overwrites
  EXPECT_FALSE(loaded->mcp_servers["crawl4ai"].disabled);
  const std::string text = read_text(repo_.config_path());
  EXPECT_THAT(text, HasSubstr("\"suppressedBundledServers\": [\n    \"canvas\"\n  ]"));
  EXPECT_THAT(text,
              HasSubstr("\"tiny\": {\n      \"command\": \"\",\n      \"args\": [],\n      "
                        "\"env\": {},\n      \"disabled\": false,\n      \"autoApprove\": []\n"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("unknownKey")));
  EXPECT_THAT(text, HasSubstr("\"auth\": {\n        \"kind\": \"none\"\n      }"));
}

TEST_F(McpConfigFileTest, RetiredSeedIsPrunedOnlyWhileUntouched) {
  const std::string dir = home_.data_dir().string();
  auto entry = [&](bool disabled) {
    return R"({"command": ")" + dir + R"(/runtime/uv/uv", "args": ["--directory", ")" + dir +
           R"(/mcp/dravo-mcp", "run", "server.py"], "disabled": )" + (disabled ? "true" : "false") +
           "}";
  };
  write_text(repo_.config_path(), R"({"mcpServers": {"dravo": )" + entry(true) + "}}");
  auto pruned = repo_.load_mcp_config();
  ASSERT_TRUE(pruned);
  EXPECT_EQ(pruned->mcp_servers.count("dravo"), 0u);
  write_text(repo_.config_path(), R"({"mcpServers": {"dravo": )" + entry(false) + "}}");
  auto kept = repo_.load_mcp_config();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->mcp_servers.count("dravo"), 1u);
}

TEST_F(McpConfigFileTest, SaveNormalisesACopy) {
  McpConfigFile file = McpConfigFile::default_config();
  file.suppressed_bundled_servers = {"crawl4ai", "canvas"};
  ASSERT_TRUE(repo_.save_mcp_config(file));
  EXPECT_THAT(file.suppressed_bundled_servers, ElementsAre("crawl4ai", "canvas"));
  EXPECT_EQ(file.mcp_servers.count("canvas"), 1u);
  const std::string text = read_text(repo_.config_path());
  EXPECT_THAT(text, HasSubstr("[\n    \"canvas\",\n    \"crawl4ai\"\n  ]"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("\"canvas\": {")));
}

TEST(McpConfigFileRules, SuppressAndUnsuppress) {
  McpConfigFile file = McpConfigFile::default_config();
  EXPECT_TRUE(file.suppress_bundled_server("  crawl4ai "));
  EXPECT_EQ(file.mcp_servers.count("crawl4ai"), 0u);
  EXPECT_THAT(file.suppressed_bundled_servers, ElementsAre("crawl4ai"));
  EXPECT_FALSE(file.suppress_bundled_server("crawl4ai"));
  EXPECT_FALSE(file.suppress_bundled_server("mine"));
  EXPECT_FALSE(file.suppress_bundled_server("   "));
  file.unsuppress_bundled_server(" crawl4ai ");
  EXPECT_TRUE(file.suppressed_bundled_servers.empty());
}

TEST(McpConfigFileRules, RuntimeSpecs) {
  McpServerConfig http;
  http.transport = McpServerTransport::StreamableHttp;
  http.uri = "  HTTPS://Example.com/mcp ";
  http.auth = McpHttpAuth{McpHttpAuth::Kind::Bearer, "TOKEN_KEY"};
  http.env_keys = {"A"};
  http.auto_approve = {"x"};
  auto spec = http.to_runtime_spec("remote");
  ASSERT_TRUE(spec);
  const auto& config = std::get<mcp::McpHttpServerConfig>(*spec);
  EXPECT_EQ(config.url, "  HTTPS://Example.com/mcp ");
  EXPECT_EQ(config.token_env_key, "TOKEN_KEY");
  EXPECT_THAT(config.env_keys, ElementsAre("A"));

  http.auth = McpHttpAuth{};
  EXPECT_FALSE(std::get<mcp::McpHttpServerConfig>(*http.to_runtime_spec("r")).token_env_key);

  http.uri = "ftp://host";
  auto scheme = http.to_runtime_spec("r");
  ASSERT_FALSE(scheme);
  EXPECT_EQ(scheme.error().to_string(),
            "File system error: MCP server 'r' has unsupported uri scheme: 'ftp://host'. Only "
            "http:// and https:// are allowed for Streamable-HTTP transport.");
  http.uri = "   ";
  auto blank = http.to_runtime_spec("r");
  ASSERT_FALSE(blank);
  EXPECT_THAT(blank.error().to_string(),
              HasSubstr("MCP server 'r' has transport=streamableHttp but no uri"));

  McpServerConfig stdio;
  stdio.uri = "http://ignored";
  stdio.env = {{"K", "V"}};
  auto stdio_spec = stdio.to_runtime_spec("local");
  ASSERT_TRUE(stdio_spec);
  EXPECT_EQ(std::get<mcp::McpStdioServerConfig>(*stdio_spec).env.at("K"), "V");
}

TEST(McpConfigFileRules, HomeUnsetUsesTheWorkingFolder) {
  testsupport::TempHome home;
  const char* saved = std::getenv("HOME");
  const std::string old = saved ? saved : "";
  ::unsetenv("HOME");
  EXPECT_EQ(McpConfigRepository().config_path(),
            std::filesystem::path(".") / ".zentova" / "mcp_servers.json");
  ::setenv("HOME", old.c_str(), 1);
}

}  // namespace
}  // namespace zentova::infra
