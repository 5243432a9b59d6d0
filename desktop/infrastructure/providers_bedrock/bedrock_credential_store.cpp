#include "desktop/infrastructure/providers_bedrock/bedrock_credential_store.hpp"

#include <mutex>

namespace zentova::infra::bedrock {

namespace {

class UnavailableStore : public BedrockCredentialStore {
 public:
  Result<StoredBedrockCredentials, std::string> load_bedrock_credentials() override {
    return fail(std::string("Credentials vault is not available yet"));
  }
};

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<BedrockCredentialStore>& store_slot() {
  static std::shared_ptr<BedrockCredentialStore> store = std::make_shared<UnavailableStore>();
  return store;
}

}  // namespace

void set_bedrock_credential_store(std::shared_ptr<BedrockCredentialStore> store) {
  std::lock_guard lock(store_mutex());
  store_slot() = store ? std::move(store) : std::make_shared<UnavailableStore>();
}

std::shared_ptr<BedrockCredentialStore> bedrock_credential_store() {
  std::lock_guard lock(store_mutex());
  return store_slot();
}

}  // namespace zentova::infra::bedrock
