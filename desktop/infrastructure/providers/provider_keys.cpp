#include "desktop/infrastructure/providers/provider_keys.hpp"

#include <mutex>

#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::infra {

namespace {

// Reads the credentials vault afresh on every lookup, so a key saved by another process or
// command is seen at once.
class VaultKeyStore : public ProviderKeyStore {
 public:
  Result<std::string, std::string> load_anthropic_api_key() override {
    return text_error(CredentialsVault().load_anthropic_api_key());
  }
  Result<std::string, std::string> load_openai_api_key() override {
    return text_error(CredentialsVault().load_openai_api_key());
  }

 private:
  static Result<std::string, std::string> text_error(Result<std::string> loaded) {
    if (!loaded) return fail(loaded.error().to_string());
    return std::move(*loaded);
  }
};

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ProviderKeyStore>& store_slot() {
  static std::shared_ptr<ProviderKeyStore> store = std::make_shared<VaultKeyStore>();
  return store;
}

}  // namespace

void set_provider_key_store(std::shared_ptr<ProviderKeyStore> store) {
  std::lock_guard lock(store_mutex());
  store_slot() = store ? std::move(store) : std::make_shared<VaultKeyStore>();
}

std::shared_ptr<ProviderKeyStore> provider_key_store() {
  std::lock_guard lock(store_mutex());
  return store_slot();
}

}  // namespace zentova::infra
