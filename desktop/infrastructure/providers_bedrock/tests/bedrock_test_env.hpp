#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/infrastructure/providers_bedrock/bedrock_credential_store.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::bedrock::testing {

class FakeCredentialStore : public BedrockCredentialStore {
 public:
  explicit FakeCredentialStore(Result<StoredBedrockCredentials, std::string> answer)
      : answer_(std::move(answer)) {}
  Result<StoredBedrockCredentials, std::string> load_bedrock_credentials() override {
    return answer_;
  }

 private:
  Result<StoredBedrockCredentials, std::string> answer_;
};

// A clean AWS environment: a temporary HOME (so ~/.aws and the file-backed credentials vault
// are empty), every AWS variable the provider reads unset, the log in a temporary file.
class BedrockEnvTest : public ::testing::Test {
 protected:
  BedrockEnvTest() {
    for (const char* name :
         {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
          "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE", "AWS_REGION", "AWS_DEFAULT_REGION",
          "AWS_REGION_BEDROCK", "AWS_ACCESS_KEY_ID_BEDROCK", "AWS_SECRET_ACCESS_KEY_BEDROCK",
          "AWS_BEARER_TOKEN_BEDROCK", "AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_BEDROCK",
          "AWS_ENDPOINT_URL_BEDROCK_RUNTIME"}) {
      env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::nullopt));
    }
    env_.push_back(std::make_unique<testsupport::ScopedEnv>(
        "ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()));
    set_bedrock_credential_store(nullptr);
  }
  ~BedrockEnvTest() override {
    set_bedrock_credential_store(nullptr);
    // Newest first, so a variable set twice gets its original value back.
    while (!env_.empty()) env_.pop_back();
  }

  void set_env(const std::string& name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<testsupport::ScopedEnv>(name, std::move(value)));
  }
  void store(StoredBedrockCredentials stored) {
    set_bedrock_credential_store(std::make_shared<FakeCredentialStore>(std::move(stored)));
  }
  void write_aws_file(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(home_.path() / ".aws");
    std::ofstream(home_.path() / ".aws" / name) << text;
  }
  std::string log_text() const { return testsupport::read_file(home_.path() / "zentova.log"); }

  testsupport::TempHome home_;
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env_;
};

}  // namespace zentova::infra::bedrock::testing
