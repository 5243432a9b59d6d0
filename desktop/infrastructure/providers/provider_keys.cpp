#include "desktop/infrastructure/providers/provider_keys.hpp"

#include <mutex>

namespace zentova::infra {

namespace {

class UnavailableKeyStore : public ProviderKeyStore {
 public:
  Result<std::string, std::string> load_anthropic_api_key() override { return unavailable(); }
  Result<std::string, std::string> load_openai_api_key() override { return unavailable(); }

 private:
  static Result<std::string, std::string> unavailable() {
    return fail(std::string("Credentials vault is not available yet"));
  }
};

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ProviderKeyStore>& store_slot() {
  static std::shared_ptr<ProviderKeyStore> store = std::make_shared<UnavailableKeyStore>();
  return store;
}

}  // namespace

void set_provider_key_store(std::shared_ptr<ProviderKeyStore> store) {
  std::lock_guard lock(store_mutex());
  store_slot() = store ? std::move(store) : std::make_shared<UnavailableKeyStore>();
}

std::shared_ptr<ProviderKeyStore> provider_key_store() {
  std::lock_guard lock(store_mutex());
  return store_slot();
}

}  // namespace zentova::infra
