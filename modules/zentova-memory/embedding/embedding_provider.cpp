#include "modules/zentova-memory/embedding/embedding_provider.hpp"

#include <mutex>

#include "core/text/text.hpp"

namespace zentova::memory {

std::string passage_model_input(std::string_view text) {
  return "passage: " + std::string(core::trim_view(text));
}

std::string query_model_input(std::string_view text) {
  return "query: " + std::string(core::trim_view(text));
}

Result<std::vector<EmbeddingVector>, MemoryError> BgeLocalProvider::embed_passages(
    const std::vector<std::string>& texts) const {
  if (texts.empty()) return std::vector<EmbeddingVector>{};
  return fail(MemoryError::invalid_input(std::string(kLocalEmbeddingsUnavailable)));
}

Result<EmbeddingVector, MemoryError> BgeLocalProvider::embed_query(std::string_view) const {
  return fail(MemoryError::invalid_input(std::string(kLocalEmbeddingsUnavailable)));
}

std::optional<MemoryError> BgeLocalProvider::unavailable() const {
  return MemoryError::invalid_input(std::string(kLocalEmbeddingsUnavailable));
}

namespace {

struct ProviderSlot {
  std::mutex mutex;
  std::shared_ptr<const LocalEmbeddingProvider> provider = std::make_shared<BgeLocalProvider>();
};

ProviderSlot& slot() {
  static ProviderSlot instance;
  return instance;
}

}  // namespace

std::shared_ptr<const LocalEmbeddingProvider> local_embedding_provider() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  return s.provider;
}

std::shared_ptr<const LocalEmbeddingProvider> set_local_embedding_provider(
    std::shared_ptr<const LocalEmbeddingProvider> provider) {
  if (!provider) provider = std::make_shared<BgeLocalProvider>();
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  std::swap(s.provider, provider);
  return provider;
}

}  // namespace zentova::memory
