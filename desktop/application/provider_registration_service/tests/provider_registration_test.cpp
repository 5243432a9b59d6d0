#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::provider_registration_service {
namespace {

using nlohmann::json;

class FixedExtensions : public ExtensionProviderSource {
 public:
  explicit FixedExtensions(std::vector<ExtensionManagedProviderRecord> records)
      : records_(std::move(records)) {}
  Result<std::vector<ExtensionManagedProviderRecord>, std::string>
  resolve_enabled_extension_provider_records() override {
    return records_;
  }

 private:
  std::vector<ExtensionManagedProviderRecord> records_;
};

ExtensionManagedProvider declaration(std::string id) {
  ExtensionManagedProvider out;
  out.id = std::move(id);
  out.name = "Ext";
  out.base_url = "http://127.0.0.1:9/v1";
  return out;
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    set_extension_provider_source(std::make_shared<FixedExtensions>(
        std::vector<ExtensionManagedProviderRecord>{{"acme", declaration("ext:acme:fast")}}));
  }
  void TearDown() override { set_extension_provider_source(nullptr); }

  testsupport::TempHome home;
  ProviderRegistrationService service;
};

TEST_F(Registration, ProviderIdsResolveToTheirKindOrError) {
  const std::string unknown_tail =
      "'. Use one of: bedrock, anthropic, openai, kimi, apple-foundation-models, acp, "
      "openai-compatible, ext:acme:fast";
  struct Case {
    std::string id;
    std::optional<std::string> kind;  // catalogue id, "ext" or none
  };
  const std::vector<Case> cases = {
      {" OpenAI ", "openai"},
      {"ANTHROPIC", "anthropic"},
      {"openai-compatible", "openai-compatible"},
      {"OpenAI-Compatible:LM Studio", "openai-compatible"},
      {"openai-compatible:", "openai-compatible"},
      {"openai-compatiblex", std::nullopt},
      {"codex-agent", "acp"},
      {"acp:claude", std::nullopt},
      {"EXT:ACME:FAST", "ext"},
      {"ext:acme:slow", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto resolved = service.catalog_entry_for(c.id);
    ASSERT_TRUE(resolved) << c.id;
    if (!c.kind) {
      EXPECT_FALSE(resolved->has_value()) << c.id;
      continue;
    }
    ASSERT_TRUE(resolved->has_value()) << c.id;
    if (*c.kind == "ext") {
      EXPECT_EQ((*resolved)->extension()->provider.id, "ext:acme:fast");
    } else {
      EXPECT_EQ((*resolved)->built_in()->id, *c.kind) << c.id;
    }
  }
  EXPECT_EQ(service.unknown_provider_error(" nope "), "Unknown provider 'nope" + unknown_tail);
  EXPECT_EQ(service.get_provider_models_for_runtime(" ", std::nullopt, std::nullopt).error(),
            "Unknown provider '" + unknown_tail);
}

TEST_F(Registration, RegistrationFailuresNameTheirCause) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ", "Provider id is required"},
      {"Codex-Agent",
       "ACP is a runtime execution provider and cannot be registered through the "
       "chat provider registry."},
      {"openai-compatible",
       "No OpenAI-compatible endpoint configured. Add one in Settings > "
       "Models."},
      {"openai-compatible: lab ",
       "OpenAI-compatible endpoint 'lab' not found. Check Settings > "
       "Models."},
  };
  for (const auto& [id, text] : cases) {
    ProviderRegistrationRequest request;
    request.provider_id = id;
    auto result = service.register_provider(request);
    ASSERT_FALSE(result) << id;
    EXPECT_EQ(result.error(), text);
  }
  ProviderRegistrationRequest request;
  request.provider_id = "x";
  EXPECT_TRUE(service.register_provider(request).error().starts_with("Unknown provider 'x'."));
}

TEST_F(Registration, BuiltInIdsRegisterUnderTheirCanonicalId) {
  ProviderRegistrationRequest request;
  request.provider_id = " Anthropic ";
  request.model_id = "  ";
  auto result = service.register_provider(request);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (ProviderRegistrationResult{"anthropic", "claude-sonnet-4-20250514"}));
  EXPECT_NE(provider_registry().get("anthropic"), nullptr);

  request.provider_id = "KIMI";
  request.model_id = " kimi-k2.6 ";
  EXPECT_EQ(*service.register_provider(request), (ProviderRegistrationResult{"kimi", "kimi-k2.6"}));
}

TEST_F(Registration, EndpointFoundByIdRegistersUnderItsName) {
  OpenAiCompatibleEndpointConfig first;
  first.id = "a";
  first.name = "Studio";
  first.base_url = " http://127.0.0.1:1234/v1 ";
  first.temperature = 1.5f;
  OpenAiCompatibleEndpointConfig second;
  second.id = "studio2";
  second.base_url = "http://x/v1";
  ProviderRegistrationRequest request;
  request.provider_id = "openai-compatible:A";
  request.openai_compatible_endpoints = {first, second};
  auto result = service.register_provider(request);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (ProviderRegistrationResult{"openai-compatible:Studio", "llama3.2"}));
  auto provider = std::dynamic_pointer_cast<infra::openai_compatible::OpenAiCompatibleProvider>(
      provider_registry().get("openai-compatible:Studio"));
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->config().base_url, "http://127.0.0.1:1234/v1");
  EXPECT_FLOAT_EQ(provider->config().temperature, 1.5f);

  first.temperature = 2.5f;
  request.openai_compatible_endpoints = {first};
  EXPECT_EQ(service.register_provider(request).error(),
            "Invalid OpenAI-compatible endpoint temperature: temperature must be between 0 and 2");
}

TEST_F(Registration, LocalRuntimeEndpointWithoutRuntimeSaysSo) {
  OpenAiCompatibleEndpointConfig local;
  local.id = "zentova-local-inference";
  ProviderRegistrationRequest request;
  request.provider_id = "openai-compatible";
  request.openai_compatible_endpoint = local;
  EXPECT_EQ(service.register_provider(request).error(), kLocalInferenceNotAvailable);
}

TEST_F(Registration, ExtensionProviderKeyVariableMustNotBeReserved) {
  testsupport::ScopedEnv path_env("LD_PRELOAD", "/tmp/evil.so");
  auto decl = declaration("ext:acme:fast");
  decl.api_key_env = " ld_preload ";
  auto built = build_extension_managed_chat_provider(decl, std::nullopt);
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().find("reserved environment variable 'ld_preload'"), std::string::npos);
  EXPECT_FALSE(extension_provider_is_configured(decl));
  EXPECT_TRUE(extension_provider_requires_credentials(decl));

  testsupport::ScopedEnv key_env("ACME_KEY", "  secret  ");
  decl.api_key_env = "ACME_KEY";
  decl.model_id = " m ";
  auto ok = build_extension_managed_chat_provider(decl, std::string(" chosen "));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)->config().api_key, "secret");
  EXPECT_EQ((*ok)->config().model_id, "chosen");
  EXPECT_EQ((*ok)->provider_id().to_string(), "ext:acme:fast");
  EXPECT_EQ(*resolve_extension_provider_model_id(decl, std::nullopt), "m");
}

TEST_F(Registration, ExtensionRegistryFailureKeepsBuiltInList) {
  set_extension_provider_source(nullptr);
  EXPECT_EQ(service.list_providers().size(), 7u);
  EXPECT_EQ(service.catalog_entry_for("ext:x").error(), kExtensionRegistryNotAvailable);
  EXPECT_TRUE(service.catalog_entry_for("openai"));
}

TEST(Catalogue, BedrockIsConfiguredByTheEnvironmentItCanUse) {
  testsupport::TempHome home;
  const char* const kVariables[] = {"AWS_ACCESS_KEY_ID_BEDROCK",
                                    "AWS_SECRET_ACCESS_KEY_BEDROCK",
                                    "AWS_BEARER_TOKEN_BEDROCK",
                                    "AWS_ACCESS_KEY_ID",
                                    "AWS_SECRET_ACCESS_KEY",
                                    "AWS_PROFILE",
                                    "AWS_DEFAULT_PROFILE",
                                    "AWS_WEB_IDENTITY_TOKEN_FILE",
                                    "AWS_ROLE_ARN",
                                    "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI",
                                    "AWS_CONTAINER_CREDENTIALS_FULL_URI"};
  struct Case {
    std::vector<std::pair<std::string, std::string>> set;
    bool configured;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{{"AWS_ACCESS_KEY_ID_BEDROCK", "AKIA"}, {"AWS_SECRET_ACCESS_KEY_BEDROCK", " "}}, false},
      {{{"AWS_ACCESS_KEY_ID_BEDROCK", "AKIA"},
        {"AWS_SECRET_ACCESS_KEY_BEDROCK", " "},
        {"AWS_PROFILE", "work"}},
       true},
      {{{"AWS_ACCESS_KEY_ID_BEDROCK", "AKIA"}, {"AWS_SECRET_ACCESS_KEY_BEDROCK", "s"}}, true},
      // A Bedrock API key is sent as a bearer token and needs nothing else.
      {{{"AWS_BEARER_TOKEN_BEDROCK", "bedrock-api-key"}}, true},
      {{{"AWS_BEARER_TOKEN_BEDROCK", "  "}}, false},
      {{{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}}, false},
      {{{"AWS_WEB_IDENTITY_TOKEN_FILE", "/t"}, {"AWS_ROLE_ARN", "arn"}}, true},
      {{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://x"}}, true},
  };
  const auto& bedrock = provider_catalog()[0];
  ASSERT_EQ(bedrock.id, "bedrock");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
    for (const char* name : kVariables) {
      env.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
    }
    for (const auto& [name, value] : cases[i].set) {
      env.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
    }
    EXPECT_EQ(bedrock.to_provider_info().is_configured, cases[i].configured) << "case " << i;
    // Newest first, so each variable gets back the value it had before the case.
    while (!env.empty()) env.pop_back();
  }
}

// A key flag whose secret is gone (a writer killed between the two) is not "configured"; a
// clear leaves neither behind.
TEST(Catalogue, KeyFlagWithoutItsSecretIsNotConfigured) {
  testsupport::TempHome home;
  const auto kimi = std::find_if(provider_catalog().begin(), provider_catalog().end(),
                                 [](const auto& entry) { return entry.id == "kimi"; });
  ASSERT_NE(kimi, provider_catalog().end());
  // The flag alone, as a kill between the flag and the secret would leave it.
  std::filesystem::create_directories(home.data_dir());
  std::ofstream(home.data_dir() / "credentials.json") << R"({"kimiApiKeyConfigured": true})";
  EXPECT_FALSE(kimi->to_provider_info().is_configured);
  infra::CredentialsVault vault;
  ASSERT_TRUE(vault.save_kimi_api_key("sk-kimi"));
  EXPECT_TRUE(kimi->to_provider_info().is_configured);
  ASSERT_TRUE(vault.clear_kimi_api_key());
  EXPECT_FALSE(kimi->to_provider_info().is_configured);
  EXPECT_FALSE(vault.load_kimi_api_key());
}

TEST(EndpointConfig, ReaderTakesBothSpellingsAndRefusesBadValues) {
  auto read = read_openai_compatible_endpoints_text(
      R"([{"id": "a", "base_url": "http://h/v1"}, {}, {"reasoningEffort": null, "topP": 0}])");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ((*read)[0].base_url, "http://h/v1");
  EXPECT_FALSE((*read)[0].api_key);
  EXPECT_EQ((*read)[2].top_p, 0.0f);
  for (const char* bad : {R"([{"reasoningEffort": "High"}])", R"([{"id": null}])",
                          R"([{"baseUrl": "a", "base_url": "b"}])", R"([{"id": "a", "id": "b"}])",
                          R"({"id": "a"})"}) {
    EXPECT_FALSE(read_openai_compatible_endpoints_text(bad)) << bad;
  }
}

TEST(EndpointConfig, SelectionOrder) {
  OpenAiCompatibleEndpointConfig a, b, c;
  a.id = "one";
  a.name = "First";
  b.id = "two";
  b.name = "Lab";
  c.id = "lab";
  const std::vector<OpenAiCompatibleEndpointConfig> list = {a, b, c};
  EXPECT_EQ(select_openai_compatible_endpoint(std::nullopt, list, std::nullopt, "LAB")->id, "two");
  EXPECT_EQ(select_openai_compatible_endpoint(std::nullopt, list, "missing", "  ")->id, "one");
  EXPECT_EQ(select_openai_compatible_endpoint(std::nullopt, list, " TWO ", std::nullopt)->id,
            "two");
  EXPECT_FALSE(select_openai_compatible_endpoint(std::nullopt, {}, std::nullopt, std::nullopt));
  EXPECT_EQ(resolve_openai_chat_completions_model_id(std::string("whisper-1"), "gpt-4o-mini"),
            "gpt-4o-mini");
  EXPECT_EQ(resolve_openai_chat_completions_model_id(std::nullopt, "tts-1"), "gpt-4o");
}

TEST(Catalogue, OpenCodeNamesAndAcpPresets) {
  EXPECT_EQ(humanize_opencode_model_id("qwen3-coder_plus"), "Qwen3 Coder Plus");
  EXPECT_EQ(humanize_opencode_model_id(" BIG-PICKLE "), "Big Pickle");
  const auto& acp = provider_catalog()[5];
  ASSERT_EQ(acp.id, "acp");
  const auto generic = acp.default_models(std::string(" GENERIC "), std::nullopt);
  ASSERT_EQ(generic.size(), 1u);
  EXPECT_EQ(generic[0].id, "auto");
  EXPECT_FALSE(acp.default_models(std::nullopt, std::nullopt).empty());
}

}  // namespace
}  // namespace zentova::app::provider_registration_service
