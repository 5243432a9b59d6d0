#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/error/domain_error.hpp"

namespace zentova::infra::bedrock {

// The Bedrock credentials kept in the credentials vault: the secrets "bedrock_access_key_id",
// "bedrock_secret_access_key", "bedrock_session_token" and the region of the non-secret record.
struct StoredBedrockCredentials {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::optional<std::string> region;
};

// Where the provider reads stored credentials. The default opens the credentials vault of the
// settings subsystem at every lookup; tests install their own.
class BedrockCredentialStore {
 public:
  virtual ~BedrockCredentialStore() = default;
  virtual Result<StoredBedrockCredentials, std::string> load_bedrock_credentials() = 0;
};

void set_bedrock_credential_store(std::shared_ptr<BedrockCredentialStore> store);
std::shared_ptr<BedrockCredentialStore> bedrock_credential_store();

}  // namespace zentova::infra::bedrock
