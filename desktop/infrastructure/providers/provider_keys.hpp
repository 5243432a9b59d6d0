#pragma once

#include <memory>
#include <string>

#include "core/error/domain_error.hpp"

namespace zentova::infra {

// The stored provider keys. The default reads the credentials vault; tests may install their
// own. A failed lookup makes the providers go on to their environment variables.
class ProviderKeyStore {
 public:
  virtual ~ProviderKeyStore() = default;
  // The secret "anthropic_api_key", or an error text ("Anthropic API key not found", ...).
  virtual Result<std::string, std::string> load_anthropic_api_key() = 0;
  // The stored OpenAI key, or an error text ("OpenAI API key not found", ...).
  virtual Result<std::string, std::string> load_openai_api_key() = 0;
};

void set_provider_key_store(std::shared_ptr<ProviderKeyStore> store);
std::shared_ptr<ProviderKeyStore> provider_key_store();

}  // namespace zentova::infra
