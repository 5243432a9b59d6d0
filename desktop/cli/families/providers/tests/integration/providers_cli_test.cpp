// `zentova --cli providers ...` through the real program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "core/json/json.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

struct Run {
  int exit_code = -1;
  std::string out;
};

Run run(const testsupport::TempHome& home, const std::string& words) {
  const std::string line = "env HOME='" + home.path().string() +
                           "' ZENTOVA_SECRET_STORE_BACKEND=file ZENTOVA_LOG_PATH='" +
                           (home.path() / "zentova.log").string() +
                           "' " ZENTOVA_BINARY_DIR "/desktop/main/zentova --cli " + words +
                           " 2>/dev/null";
  Run result;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

TEST(ProvidersCli, ListPrintsTheCatalogue) {
  testsupport::TempHome home;
  auto listed = run(home, "providers list --json");
  ASSERT_EQ(listed.exit_code, 0) << listed.out;
  auto envelope = core::parse_json(listed.out);
  ASSERT_TRUE(envelope) << listed.out;
  EXPECT_EQ((*envelope)["status"], "ok");
  const auto& providers = (*envelope)["result"]["providers"];
  ASSERT_EQ(providers.size(), 7u);
  EXPECT_EQ(providers[0]["id"], "bedrock");
  EXPECT_EQ(providers[6]["id"], "openai-compatible");
  EXPECT_EQ((*core::parse_json(run(home, "providers --json").out))["result"],
            (*envelope)["result"]);
}

TEST(ProvidersCli, SubcommandErrorsAndCredentialPayloads) {
  testsupport::TempHome home;
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"providers credentials --json", 1,
       "providers credentials validate requires PROVIDER or --provider PROVIDER"},
      {"providers credentials --provider p --json", 1,
       "Unknown providers credentials command '--provider'. Expected save, validate, or clear."},
      {"providers credentials clear --json", 1,
       "providers credentials clear requires PROVIDER or --provider PROVIDER"},
      // Ids that are not built in reach the extension registry, which this build does not have.
      {"providers credentials clear nope --json", 1,
       "Extension-managed providers are not available yet: the extension registry is not part of "
       "this build."},
      {"providers credentials clear OpenAI --json", 1, "Unknown provider: OpenAI"},
      {"providers credentials validate acp --json", 0, ""},
      {"providers models nope --json", 0, ""},
      {"providers acp-availability --json", 1,
       "Coding-agent runtime discovery is not available yet in this build."},
  };
  for (const auto& [words, code, message] : cases) {
    auto result = run(home, words);
    EXPECT_EQ(result.exit_code, code) << words << ": " << result.out;
    auto envelope = core::parse_json(result.out);
    ASSERT_TRUE(envelope) << words << ": " << result.out;
    if (!message.empty()) {
      EXPECT_EQ((*envelope)["message"], message) << words;
    }
  }
  auto saved = run(home,
                   "providers credentials save --payload "
                   "'{\"provider\":\"anthropic\",\"apiKey\":\"sk-secret\"}' --json");
  ASSERT_EQ(saved.exit_code, 0) << saved.out;
  EXPECT_EQ(saved.out.find("sk-secret"), std::string::npos);
  EXPECT_EQ((*core::parse_json(saved.out))["result"],
            (nlohmann::json{{"providerId", "anthropic"}}));
  auto models = run(home, "providers models nope --json");
  EXPECT_EQ((*core::parse_json(models.out))["result"]["models"], nlohmann::json::array());
}

}  // namespace
}  // namespace zentova::cli
