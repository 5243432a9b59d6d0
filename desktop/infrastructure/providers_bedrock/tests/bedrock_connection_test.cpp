#include <gtest/gtest.h>

#include "desktop/infrastructure/providers_bedrock/aws_credentials.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_client.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_provider.hpp"
#include "desktop/infrastructure/providers_bedrock/tests/bedrock_test_env.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::infra::bedrock {
namespace {

using testing::BedrockEnvTest;

TEST(AwsProfileFile, ParsesSectionsOfBothFileKinds) {
  const std::string config = R"(# comment
[default]
region = us-west-2
aws_access_key_id=AKIA_DEFAULT

; another comment
[profile work]
AWS_Secret_Access_Key =  spaced secret  
s3 =
  max_concurrent_requests = 20
[profile]
[sso-session corp]
sso_start_url = https://example.awsapps.com/start
[services dev]
[unterminated
role_arn = ignored
[ profile   spaced  ]
aws_access_key_id = S
)";
  const auto profiles = parse_aws_profile_file(config, AwsProfileFileKind::Config);
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles.at("default").at("region"), "us-west-2");
  EXPECT_EQ(profiles.at("default").at("aws_access_key_id"), "AKIA_DEFAULT");
  EXPECT_EQ(profiles.at("work").at("aws_secret_access_key"), "spaced secret");
  EXPECT_EQ(profiles.at("work").at("s3"), "");
  EXPECT_FALSE(profiles.at("work").contains("max_concurrent_requests"));
  EXPECT_EQ(profiles.at("spaced").at("aws_access_key_id"), "S");

  // In the credentials file a section name is the profile name itself.
  const auto credentials = parse_aws_profile_file(
      "[work]\r\naws_access_key_id = K\r\n"
      "[profile odd]\nx = 1\n",
      AwsProfileFileKind::Credentials);
  EXPECT_EQ(credentials.at("work").at("aws_access_key_id"), "K");
  EXPECT_TRUE(credentials.contains("profile odd"));
}

class AwsCredentialChainTest : public BedrockEnvTest {};

TEST_F(AwsCredentialChainTest, EnvironmentComesBeforeProfiles) {
  write_aws_file("credentials", "[default]\naws_access_key_id = FILE\naws_secret_access_key = F\n");
  set_env("AWS_ACCESS_KEY_ID", "ENV");
  set_env("AWS_SECRET_ACCESS_KEY", "E");
  set_env("AWS_SESSION_TOKEN", "T");
  auto credentials = resolve_aws_default_credentials(std::string("default"));
  ASSERT_TRUE(credentials) << credentials.error();
  EXPECT_EQ(*credentials, (AwsCredentials{"ENV", "E", "T"}));

  // An empty variable does not count.
  set_env("AWS_SECRET_ACCESS_KEY", "");
  credentials = resolve_aws_default_credentials(std::nullopt);
  ASSERT_TRUE(credentials) << credentials.error();
  EXPECT_EQ(credentials->access_key_id, "FILE");
}

TEST_F(AwsCredentialChainTest, ProfileSelectionAndFileMerging) {
  write_aws_file("config",
                 "[profile dev]\naws_access_key_id = CONFIG_KEY\naws_secret_access_key = C\n"
                 "aws_session_token = CT\n[default]\naws_access_key_id = D\n"
                 "aws_secret_access_key = DS\n");
  write_aws_file("credentials", "[dev]\naws_access_key_id = CRED_KEY\n");
  set_env("AWS_PROFILE", " dev ");
  auto credentials = resolve_aws_default_credentials(std::nullopt);
  ASSERT_TRUE(credentials) << credentials.error();
  // The credentials file wins key by key; the rest comes from the config file.
  EXPECT_EQ(*credentials, (AwsCredentials{"CRED_KEY", "C", "CT"}));
  // A configured profile beats AWS_PROFILE.
  credentials = resolve_aws_default_credentials(std::string("default"));
  ASSERT_TRUE(credentials) << credentials.error();
  EXPECT_EQ(credentials->access_key_id, "D");

  // AWS_CONFIG_FILE points somewhere else.
  const auto other = home_.path() / "elsewhere.ini";
  std::ofstream(other) << "[profile dev]\naws_secret_access_key = OTHER\n";
  set_env("AWS_CONFIG_FILE", other.string());
  credentials = resolve_aws_default_credentials(std::nullopt);
  ASSERT_TRUE(credentials) << credentials.error();
  EXPECT_EQ(*credentials, (AwsCredentials{"CRED_KEY", "OTHER", std::nullopt}));
}

TEST_F(AwsCredentialChainTest, ProfilesThatNeedOtherServicesAreReported) {
  write_aws_file("config",
                 "[profile role]\nrole_arn = arn:aws:iam::1:role/r\nsource_profile = default\n"
                 "aws_access_key_id = A\naws_secret_access_key = B\n"
                 "[profile sso]\nsso_session = corp\n"
                 "[profile proc]\ncredential_process = /bin/creds\n"
                 "[profile web]\nweb_identity_token_file = /tmp/t\n"
                 "[profile empty]\nregion = eu-west-1\n");
  struct Case {
    std::string profile;
    std::string fragment;
  };
  for (const Case& c : std::vector<Case>{{"role", "assumes the role arn:aws:iam::1:role/r"},
                                         {"sso", "single sign-on"},
                                         {"proc", "credential_process"},
                                         {"web", "web identity"},
                                         {"empty", "has no aws_access_key_id"},
                                         {"missing", "profile `missing` was not found"}}) {
    auto credentials = resolve_aws_default_credentials(c.profile);
    ASSERT_FALSE(credentials) << c.profile;
    EXPECT_NE(credentials.error().find(c.fragment), std::string::npos) << credentials.error();
    EXPECT_NE(credentials.error().find("AWS_ACCESS_KEY_ID is not set"), std::string::npos);
  }
}

class BedrockConnectionTest : public BedrockEnvTest {};

TEST_F(BedrockConnectionTest, NothingConfiguredGivesDefaultRegionAndChain) {
  BedrockProvider provider;
  const auto inputs = provider.resolve_connection_inputs();
  EXPECT_EQ(inputs, (BedrockConnectionInputs{.region = "us-east-1"}));
  EXPECT_EQ(provider.load_aws_config(inputs).credentials_source, "default-chain");

  auto client = provider.create_client();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().rfind("AWS credentials unavailable: no credentials found: ", 0), 0u)
      << client.error();
  EXPECT_EQ(provider.validate_credentials().error(), client.error());
}

TEST_F(BedrockConnectionTest, RegionPrecedence) {
  struct Case {
    std::optional<std::string> configured, stored, bedrock_env, general_env;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"eu-west-1", "us-west-2", "ap-south-1", "ca-central-1", "eu-west-1"},
      {std::nullopt, "us-west-2", "ap-south-1", "ca-central-1", "us-west-2"},
      {std::nullopt, std::nullopt, "ap-south-1", "ca-central-1", "ap-south-1"},
      {std::nullopt, std::nullopt, std::nullopt, "ca-central-1", "ca-central-1"},
      {std::nullopt, std::nullopt, "", "ca-central-1", ""},  // set but empty still counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    store({.region = c.stored});
    set_env("AWS_REGION_BEDROCK", c.bedrock_env);
    set_env("AWS_REGION", c.general_env);
    BedrockProvider provider(BedrockConfig{.region = c.configured});
    EXPECT_EQ(provider.resolve_connection_inputs().region, c.expected);
  }
}

TEST_F(BedrockConnectionTest, ProfileWinsOverStoredKeysAndIsLogged) {
  store({.access_key_id = "STORED", .secret_access_key = "S"});
  write_aws_file("credentials", "[work]\naws_access_key_id = PROFILE\naws_secret_access_key = P\n");
  BedrockProvider provider(BedrockConfig{.profile = "work"});
  const auto config = provider.load_aws_config(provider.resolve_connection_inputs());
  EXPECT_EQ(config.credentials_source, "profile");
  auto auth = ensure_aws_credentials_available(config);
  ASSERT_TRUE(auth) << auth.error();
  EXPECT_EQ(std::get<AwsCredentials>(*auth).access_key_id, "PROFILE");
  EXPECT_NE(log_text().find("[INFO] Using AWS profile: work"), std::string::npos) << log_text();
}

TEST_F(BedrockConnectionTest, KeyPairsFromStoreAndEnvironment) {
  // Stored access key, secret from the environment: combined into static credentials.
  store({.access_key_id = "STORED", .session_token = "STORED_TOKEN"});
  set_env("AWS_SECRET_ACCESS_KEY_BEDROCK", "ENV_SECRET");
  BedrockProvider provider;
  auto config = provider.load_aws_config(provider.resolve_connection_inputs());
  ASSERT_EQ(config.credentials_source, "static");
  auto auth = ensure_aws_credentials_available(config);
  ASSERT_TRUE(auth);
  EXPECT_EQ(std::get<AwsCredentials>(*auth),
            (AwsCredentials{"STORED", "ENV_SECRET", "STORED_TOKEN"}));

  // An empty access key id from the environment is taken as it is.
  store({});
  set_env("AWS_ACCESS_KEY_ID_BEDROCK", "");
  auto inputs = provider.resolve_connection_inputs();
  EXPECT_EQ(inputs.access_key_id, "");
  EXPECT_EQ(provider.load_aws_config(inputs).credentials_source, "static");

  // Only the access key id: the default chain.
  set_env("AWS_SECRET_ACCESS_KEY_BEDROCK", std::nullopt);
  EXPECT_EQ(provider.load_aws_config(provider.resolve_connection_inputs()).credentials_source,
            "default-chain");

  // A value that is not UTF-8 counts as unset.
  set_env("AWS_ACCESS_KEY_ID_BEDROCK", "\xff\xfe");
  EXPECT_EQ(provider.resolve_connection_inputs().access_key_id, std::nullopt);
}

TEST_F(BedrockConnectionTest, BearerTokenIsAnApiKeyNeverASessionToken) {
  set_env("AWS_BEARER_TOKEN_BEDROCK", "bedrock-api-key");
  BedrockProvider provider;
  auto inputs = provider.resolve_connection_inputs();
  EXPECT_EQ(inputs.session_token, std::nullopt);
  EXPECT_EQ(inputs.bearer_token, "bedrock-api-key");
  auto auth = ensure_aws_credentials_available(provider.load_aws_config(inputs));
  ASSERT_TRUE(auth);
  EXPECT_EQ(std::get<BearerToken>(*auth).token, "bedrock-api-key");

  // With a stored key pair the pair signs, without the API key as its session token.
  store({.access_key_id = "AK", .secret_access_key = "SK"});
  auth = ensure_aws_credentials_available(
      provider.load_aws_config(provider.resolve_connection_inputs()));
  ASSERT_TRUE(auth);
  EXPECT_EQ(std::get<AwsCredentials>(*auth), (AwsCredentials{"AK", "SK", std::nullopt}));

  // An empty API key authenticates nothing and is ignored.
  store({});
  set_env("AWS_BEARER_TOKEN_BEDROCK", "");
  EXPECT_EQ(provider.resolve_connection_inputs().bearer_token, std::nullopt);
}

TEST_F(BedrockConnectionTest, ReadsTheCredentialsVaultAtEveryCall) {
  BedrockProvider provider;
  EXPECT_EQ(provider.resolve_connection_inputs().access_key_id, std::nullopt);
  CredentialsVault vault;
  ASSERT_TRUE(vault.save_bedrock_credentials(
      {.access_key_id = "VAULT_AK", .secret_access_key = "VAULT_SK", .region = "eu-south-2"}));
  const auto inputs = provider.resolve_connection_inputs();
  EXPECT_EQ(inputs.access_key_id, "VAULT_AK");
  EXPECT_EQ(inputs.secret_access_key, "VAULT_SK");
  EXPECT_EQ(inputs.session_token, std::nullopt);
  EXPECT_EQ(inputs.region, "eu-south-2");
}

TEST_F(BedrockConnectionTest, VaultErrorsCountAsNothingStored) {
  set_bedrock_credential_store(std::make_shared<testing::FakeCredentialStore>(
      fail(std::string("Failed to read credentials: denied"))));
  set_env("AWS_REGION", "eu-north-1");
  BedrockProvider provider;
  EXPECT_EQ(provider.resolve_connection_inputs(),
            (BedrockConnectionInputs{.region = "eu-north-1"}));
}

TEST_F(BedrockConnectionTest, NoCredentialsProviderConfigured) {
  AwsConfig config;
  config.region = "us-east-1";
  EXPECT_EQ(ensure_aws_credentials_available(config).error(),
            "AWS credentials unavailable: no credentials provider configured");
}

TEST_F(BedrockConnectionTest, EndpointResolution) {
  EXPECT_EQ(bedrock_default_endpoint(BedrockService::Runtime, "us-east-1"),
            "https://bedrock-runtime.us-east-1.amazonaws.com");
  EXPECT_EQ(bedrock_default_endpoint(BedrockService::Control, "EU-West-1"),
            "https://bedrock.eu-west-1.amazonaws.com");
  EXPECT_EQ(bedrock_default_endpoint(BedrockService::Runtime, "cn-north-1"),
            "https://bedrock-runtime.cn-north-1.amazonaws.com.cn");

  // A region that is not a host label never reaches a URL.
  for (const std::string bad : {"", "evil.example.com#", "us-east-1/..", "-x", "a b"}) {
    auto endpoint = resolve_bedrock_endpoint(BedrockService::Runtime, bad, std::nullopt);
    EXPECT_FALSE(endpoint) << bad;
  }
  EXPECT_TRUE(is_valid_aws_region("us-gov-west-1"));

  set_env("AWS_ENDPOINT_URL", "http://127.0.0.1:1/");
  EXPECT_EQ(resolve_bedrock_endpoint(BedrockService::Control, "x y", std::nullopt).value(),
            "http://127.0.0.1:1");
  set_env("AWS_ENDPOINT_URL_BEDROCK_RUNTIME", "http://127.0.0.1:2");
  EXPECT_EQ(resolve_bedrock_endpoint(BedrockService::Runtime, "us-east-1", std::nullopt).value(),
            "http://127.0.0.1:2");
  EXPECT_EQ(resolve_bedrock_endpoint(BedrockService::Control, "us-east-1", std::nullopt).value(),
            "http://127.0.0.1:1");
  EXPECT_EQ(
      resolve_bedrock_endpoint(BedrockService::Runtime, "us-east-1", std::string(" ")).value(),
      "http://127.0.0.1:2");
  EXPECT_EQ(resolve_bedrock_endpoint(BedrockService::Runtime, "us-east-1",
                                     std::string("http://127.0.0.1:3"))
                .value(),
            "http://127.0.0.1:3");
}

TEST(BedrockApiError, CausesJoinedWithoutRepeats) {
  EXPECT_EQ(format_bedrock_api_error({"service error", {"ValidationException: bad"}}),
            "Bedrock API error: service error: ValidationException: bad");
  EXPECT_EQ(format_bedrock_api_error({"timeout", {"timeout", "", "io: reset", "io: reset"}}),
            "Bedrock API error: timeout: io: reset");
  EXPECT_EQ(format_bedrock_api_error({"alone", {}}), "Bedrock API error: alone");
}

}  // namespace
}  // namespace zentova::infra::bedrock
