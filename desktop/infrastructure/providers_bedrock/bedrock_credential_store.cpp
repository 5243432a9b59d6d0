#include "desktop/infrastructure/providers_bedrock/bedrock_credential_store.hpp"

#include <mutex>

#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::infra::bedrock {

namespace {

// A fresh vault per lookup, so a key saved a moment ago is seen at the next call.
class VaultStore : public BedrockCredentialStore {
 public:
  Result<StoredBedrockCredentials, std::string> load_bedrock_credentials() override {
    CredentialsVault vault;
    auto loaded = vault.load_bedrock_credentials();
    if (!loaded) return fail(loaded.error().to_string());
    return StoredBedrockCredentials{std::move(loaded->access_key_id),
                                    std::move(loaded->secret_access_key),
                                    std::move(loaded->session_token), std::move(loaded->region)};
  }
};

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<BedrockCredentialStore>& store_slot() {
  static std::shared_ptr<BedrockCredentialStore> store = std::make_shared<VaultStore>();
  return store;
}

}  // namespace

void set_bedrock_credential_store(std::shared_ptr<BedrockCredentialStore> store) {
  std::lock_guard lock(store_mutex());
  store_slot() = store ? std::move(store) : std::make_shared<VaultStore>();
}

std::shared_ptr<BedrockCredentialStore> bedrock_credential_store() {
  std::lock_guard lock(store_mutex());
  return store_slot();
}

}  // namespace zentova::infra::bedrock
