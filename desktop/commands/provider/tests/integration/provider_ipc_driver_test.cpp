// The provider commands through the real command table of the program, dispatched by the IPC
// test driver executable, with a fake model server standing in for the Kimi API.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/json/json.hpp"
#include "testsupport/fake_provider/fake_provider_server.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::commands {
namespace {

using nlohmann::json;

struct DriverReply {
  int exit_code = -1;
  std::string out;
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

DriverReply drive(const testsupport::TempHome& home, const std::string& extra_env,
                  const std::string& command, const json& args) {
  const std::string line = "env HOME=" + quoted(home.path().string()) +
                           " ZENTOVA_SECRET_STORE_BACKEND=file ZENTOVA_LOG_PATH=" +
                           quoted((home.path() / "zentova.log").string()) + " " + extra_env +
                           " " ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver " +
                           command + " " + quoted(args.dump()) + " 2>&1";
  DriverReply reply;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) reply.out.append(buffer, n);
    const int status = ::pclose(pipe);
    reply.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  while (!reply.out.empty() && reply.out.back() == '\n') reply.out.pop_back();
  return reply;
}

TEST(ProviderIpcDriver, ListSaveAndValidateCredentials) {
  testsupport::TempHome home;
  testsupport::FakeProviderServer server;
  const std::string env =
      "MOONSHOT_API_KEY= KIMI_API_KEY= KIMI_BASE_URL=" + server.base_url() + "/v1";

  auto listed = drive(home, env, "list_providers", json::object());
  ASSERT_EQ(listed.exit_code, 0) << listed.out;
  // The window reads these records with their keys in declared order.
  EXPECT_EQ(listed.out.rfind(R"([{"id":"bedrock","name":"AWS Bedrock","description":)", 0), 0u)
      << listed.out;
  auto providers = core::parse_json(listed.out);
  ASSERT_TRUE(providers) << listed.out;
  ASSERT_EQ(providers->size(), 7u);
  EXPECT_EQ((*providers)[3], (json{{"id", "kimi"},
                                   {"name", "Kimi"},
                                   {"description", "Moonshot AI Kimi models via the Kimi API"},
                                   {"requiresCredentials", true},
                                   {"isConfigured", false}}));

  auto refused = drive(home, env, "validate_provider_credentials", {{"providerId", "kimi"}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("Kimi API key not configured."), std::string::npos) << refused.out;

  auto saved = drive(home, env, "save_provider_credentials",
                     {{"credentials", {{"provider", "kimi"}, {"apiKey", "sk-kimi"}}}});
  ASSERT_EQ(saved.exit_code, 0) << saved.out;
  EXPECT_EQ(saved.out, "null");

  auto valid = drive(home, env, "validate_provider_credentials", {{"providerId", "kimi"}});
  ASSERT_EQ(valid.exit_code, 0) << valid.out;
  EXPECT_EQ(valid.out, "true");
  const auto models = server.requests_for(testsupport::kModelsPath);
  ASSERT_FALSE(models.empty());
  EXPECT_EQ(models.front().header("Authorization"), "Bearer sk-kimi");

  auto relisted = drive(home, env, "list_providers", json::object());
  EXPECT_EQ((*core::parse_json(relisted.out))[3]["isConfigured"], true);
  EXPECT_EQ(home.path().string().find("sk-kimi"), std::string::npos);
  std::ifstream log(home.path() / "zentova.log");
  const std::string log_text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_EQ(log_text.find("sk-kimi"), std::string::npos);
}

// The hosted providers read their stored key through the credentials vault, so a key saved by
// one command is the key the next command validates with.
TEST(ProviderIpcDriver, SavedHostedKeysAreTheKeysValidated) {
  testsupport::TempHome home;
  testsupport::FakeProviderServer server;
  server.set_default(testsupport::kModelsPath,
                     testsupport::ScriptedReply::openai_models({"gpt-4o"}));
  const std::string env = "OPENAI_BASE_URL=" + server.base_url();

  auto saved = drive(home, env, "save_provider_credentials",
                     {{"credentials", {{"provider", "openai"}, {"apiKey", "sk-openai-saved"}}}});
  ASSERT_EQ(saved.exit_code, 0) << saved.out;

  auto valid = drive(home, env, "validate_provider_credentials", {{"providerId", "openai"}});
  ASSERT_EQ(valid.exit_code, 0) << valid.out;
  EXPECT_EQ(valid.out, "true");

  auto fetched = drive(home, env, "fetch_provider_models", {{"providerId", "openai"}});
  ASSERT_EQ(fetched.exit_code, 0) << fetched.out;
  const auto models = server.requests_for(testsupport::kModelsPath);
  ASSERT_FALSE(models.empty()) << fetched.out;
  EXPECT_EQ(models.back().header("Authorization"), "Bearer sk-openai-saved");
}

TEST(ProviderIpcDriver, OnDeviceAvailabilityWithoutSwiftIsARecordNotAnError) {
  testsupport::TempHome home;
  auto reply =
      drive(home, "PATH=/nonexistent", "get_apple_foundation_models_availability", json::object());
  ASSERT_EQ(reply.exit_code, 0) << reply.out;
  auto record = core::parse_json(reply.out);
  ASSERT_TRUE(record) << reply.out;
  EXPECT_EQ((*record)["available"], false);
  EXPECT_EQ((*record)["reason"], "swift_runtime_missing");
}

TEST(ProviderIpcDriver, CredentialCommandsCheckTheIdExactly) {
  testsupport::TempHome home;
  const std::vector<std::tuple<std::string, json, int, std::string>> cases = {
      {"save_provider_credentials",
       {{"credentials", {{"provider", " openai"}, {"apiKey", "k"}}}},
       1,
       "Unknown provider:  openai"},
      {"save_provider_credentials",
       {{"credentials", {{"provider", "openai"}}}},
       1,
       "API key is required for OpenAI"},
      {"save_provider_credentials", {{"credentials", {{"provider", "acp"}}}}, 0, "null"},
      {"clear_provider_credentials",
       {{"providerId", "apple-foundation-models"}},
       1,
       "Unknown provider: apple-foundation-models"},
      {"validate_provider_credentials", {{"providerId", "codex-agent"}}, 0, "true"},
      {"get_provider_models", {{"providerId", "nope"}}, 0, "[]"},
      {"fetch_provider_models", {{"providerId", "acp"}}, 0, "[]"},
      {"fetch_provider_models", {{"providerId", "openai-compatible:lab"}}, 0, ""},
  };
  for (const auto& [command, args, code, text] : cases) {
    auto reply = drive(home, "", command, args);
    EXPECT_EQ(reply.exit_code, code) << command << " " << args.dump() << ": " << reply.out;
    if (!text.empty()) {
      EXPECT_EQ(reply.out, text) << command << " " << args.dump();
    }
  }
}

}  // namespace
}  // namespace zentova::commands
