#pragma once

// The local text-embedding model behind memory search and the embedding atlas, and the one
// process-wide provider the memory uses. This build packages no embedding runtime: the provider
// in place is BgeLocalProvider, which answers every request that needs a vector with its
// unavailability error, so memory search stays lexical.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"

namespace zentova::memory {

using EmbeddingVector = std::vector<float>;

class LocalEmbeddingProvider {
 public:
  virtual ~LocalEmbeddingProvider() = default;
  // Written to the index and compared with a stored one.
  virtual std::string_view model_id() const = 0;
  // One vector per text, in order. The model sees each text as passage_model_input.
  virtual Result<std::vector<EmbeddingVector>, MemoryError> embed_passages(
      const std::vector<std::string>& texts) const = 0;
  // The model sees the query as query_model_input.
  virtual Result<EmbeddingVector, MemoryError> embed_query(std::string_view text) const = 0;
  // The error every request that needs a vector gets, for a provider that can embed nothing;
  // lets callers skip preparing texts that would only be refused.
  virtual std::optional<MemoryError> unavailable() const { return std::nullopt; }
};

// What the model reads: the text trimmed, after "passage: " or "query: ".
std::string passage_model_input(std::string_view text);
std::string query_model_input(std::string_view text);

inline constexpr std::string_view kLocalEmbeddingModelId =
    "zentova-embeddings/BAAI-bge-small-en-v1.5-q";
inline constexpr std::string_view kLocalEmbeddingsUnavailable =
    "Local memory embeddings are unavailable on this Linux build because no local embedding "
    "runtime is packaged for it. Lexical memory search remains available.";

// The provider of this build: an empty batch is answered with no vectors, anything else with
// InvalidInput kLocalEmbeddingsUnavailable.
class BgeLocalProvider final : public LocalEmbeddingProvider {
 public:
  std::string_view model_id() const override { return kLocalEmbeddingModelId; }
  Result<std::vector<EmbeddingVector>, MemoryError> embed_passages(
      const std::vector<std::string>& texts) const override;
  Result<EmbeddingVector, MemoryError> embed_query(std::string_view text) const override;
  std::optional<MemoryError> unavailable() const override;
};

// The provider every memory operation uses; BgeLocalProvider until another is set.
std::shared_ptr<const LocalEmbeddingProvider> local_embedding_provider();
// Replaces it (null puts BgeLocalProvider back); returns the previous one.
std::shared_ptr<const LocalEmbeddingProvider> set_local_embedding_provider(
    std::shared_ptr<const LocalEmbeddingProvider> provider);

}  // namespace zentova::memory
