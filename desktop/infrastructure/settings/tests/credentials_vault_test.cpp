#include "desktop/infrastructure/settings/credentials_vault.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/text/text.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

class VaultTest : public ::testing::Test {
 protected:
  testsupport::TempHome home;
  CredentialsVault vault;
  fs::path metadata() const { return home.data_dir() / "credentials.json"; }
  fs::path secrets() const { return home.data_dir() / "credential_secrets.json"; }
  void write_metadata(const std::string& text) {
    fs::create_directories(home.data_dir());
    std::ofstream(metadata()) << text;
  }
};

TEST_F(VaultTest, NothingStoredAnswersNotFoundOrEmpty) {
  auto key = vault.load_anthropic_api_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().to_string(), "Not found: Anthropic API key not found");
  auto bedrock = vault.load_bedrock_credentials();
  ASSERT_TRUE(bedrock);
  EXPECT_FALSE(bedrock->access_key_id || bedrock->secret_access_key || bedrock->session_token ||
               bedrock->region);
  EXPECT_EQ(*vault.load_google_oauth_tokens(), std::nullopt);
  EXPECT_TRUE(vault.list_extension_secret_names()->empty());
}

TEST_F(VaultTest, SaveThenClearLeavesNoMetadataFile) {
  ASSERT_TRUE(vault.save_openai_api_key("sk-open"));
  EXPECT_EQ(read_file(metadata()), "{\n  \"openaiApiKeyConfigured\": true\n}");
  EXPECT_EQ(*vault.load_openai_api_key(), "sk-open");
  EXPECT_EQ(read_file(metadata()).find("sk-open"), std::string::npos);
  ASSERT_TRUE(vault.clear_openai_api_key());
  EXPECT_FALSE(fs::exists(metadata()));
  EXPECT_FALSE(fs::exists(secrets()));
}

TEST_F(VaultTest, LegacySecretsMoveIntoTheStoreOnFirstLoad) {
  write_metadata("{\"anthropicApiKey\": \"" + core::base64_encode("sk-legacy") +
                 "\", \"canvasApiToken\": \"!!not base64\", \"region\": \"eu-west-1\","
                 " \"extensionSecrets\": {\"B\": \"" +
                 core::base64_encode("bee") + "\", \"A\": \"" + core::base64_encode("ay") + "\"}}");
  // Metadata-only reads see the legacy member and leave the file alone.
  EXPECT_TRUE(vault.load_stored_metadata()->anthropic_api_key.has_value());
  EXPECT_EQ(*vault.list_extension_secret_names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_NE(read_file(metadata()).find("anthropicApiKey"), std::string::npos);

  EXPECT_EQ(*vault.load_anthropic_api_key(), "sk-legacy");
  const std::string rewritten = read_file(metadata());
  EXPECT_EQ(rewritten,
            "{\n  \"region\": \"eu-west-1\",\n  \"extensionSecretNames\": [\n    \"A\",\n    "
            "\"B\"\n  ],\n  \"anthropicApiKeyConfigured\": true\n}");
  EXPECT_EQ(*vault.load_extension_secret("B"), std::optional<std::string>("bee"));
  EXPECT_FALSE(vault.load_canvas_api_token());  // an undecodable legacy value is dropped
}

TEST_F(VaultTest, ExtensionSecretsUseTrimmedNamesAndTitles) {
  ASSERT_TRUE(vault.save_extension_secret_with_title(" b ", "v2", std::nullopt));
  ASSERT_TRUE(vault.save_extension_secret_with_title("a", " v1 ", std::string_view("  Alpha ")));
  EXPECT_EQ(*vault.load_extension_secret(" b "), std::nullopt);
  EXPECT_EQ(*vault.load_extension_secret("b"), std::optional<std::string>("v2"));
  EXPECT_EQ(*vault.load_extension_secret("a"), std::optional<std::string>(" v1 "));
  auto summaries = *vault.list_extension_secret_summaries();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].to_json().dump(), R"({"name":"a","title":"Alpha"})");
  EXPECT_EQ(summaries[1].to_json().dump(), R"({"name":"b"})");

  auto blank = vault.save_extension_secret_with_title("  ", "x", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "File system error: Extension secret name cannot be empty");
  auto unknown = vault.set_extension_secret_title("zz", "T");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "File system error: Extension secret 'zz' is not stored");

  ASSERT_TRUE(vault.set_extension_secret_title("a", "   "));
  EXPECT_EQ(read_file(metadata()).find("extensionSecretTitles"), std::string::npos);
  ASSERT_TRUE(vault.clear_extension_secret("a"));
  ASSERT_TRUE(vault.clear_extension_secret("b"));
  EXPECT_FALSE(fs::exists(metadata()));
}

TEST_F(VaultTest, BedrockSaveIsACompleteReplacement) {
  ASSERT_TRUE(vault.save_bedrock_credentials({"AKIA", "secret", "token", "us-east-1"}));
  ASSERT_TRUE(vault.save_bedrock_credentials({"AKIA", "secret", std::nullopt, std::nullopt}));
  auto loaded = *vault.load_bedrock_credentials();
  EXPECT_EQ(loaded.session_token, std::nullopt);
  EXPECT_EQ(loaded.region, std::nullopt);
  auto status = *vault.load_bedrock_credentials_status();
  EXPECT_TRUE(status.has_access_key && status.has_secret_key);
  EXPECT_FALSE(status.has_session_token);
  EXPECT_EQ(read_file(metadata()).find("bedrockSessionTokenConfigured"), std::string::npos);
  ASSERT_TRUE(vault.clear_bedrock_credentials());
  EXPECT_FALSE(fs::exists(metadata()));
}

TEST_F(VaultTest, StatusCountsLegacyMembersWithoutMigrating) {
  write_metadata("{\"secretAccessKey\": \"" + core::base64_encode("s") + "\"}");
  auto status = *vault.load_bedrock_credentials_status();
  EXPECT_TRUE(status.has_secret_key);
  EXPECT_FALSE(status.has_access_key);
  EXPECT_NE(read_file(metadata()).find("secretAccessKey"), std::string::npos);
}

TEST_F(VaultTest, GoogleTokensWithoutScopesLeaveScopesOut) {
  GoogleOAuthTokenMaterial material;
  material.access_token = "at";
  material.refresh_token = "rt";
  material.email = "me@example.com";
  ASSERT_TRUE(vault.save_google_oauth_tokens(material));
  EXPECT_EQ(read_file(metadata()).find("googleScopes"), std::string::npos);
  auto loaded = *vault.load_google_oauth_tokens();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->scopes.empty());
  EXPECT_EQ(loaded->access_token, std::optional<std::string>("at"));
  EXPECT_EQ(loaded->token_type, std::nullopt);
  EXPECT_EQ(loaded->email, std::optional<std::string>("me@example.com"));
  ASSERT_TRUE(vault.clear_google_oauth_tokens());
  EXPECT_FALSE(fs::exists(metadata()));
}

TEST_F(VaultTest, DamagedMetadataStopsEveryOperationAndStays) {
  write_metadata("[1, 2");
  auto loaded = vault.load_openai_api_key();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string().rfind("File system error: Failed to parse credentials: ", 0),
            0u);
  EXPECT_FALSE(vault.save_openai_api_key("x"));
  EXPECT_EQ(read_file(metadata()), "[1, 2");
}

TEST_F(VaultTest, ConcurrentVaultsDoNotDropMetadataChanges) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      CredentialsVault own;
      for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(own.save_extension_secret_with_title(
            "n" + std::to_string(t) + "_" + std::to_string(i), "v", std::nullopt));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(vault.list_extension_secret_names()->size(), 40u);
}

}  // namespace
}  // namespace zentova::infra
