#pragma once

// Embedding providers for tests and benchmarks. Both record every batch of passages and every
// query they are given (the texts as handed in, before the model's prefix).

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/zentova-memory/embedding/embedding_provider.hpp"

namespace zentova::testsupport {

using memory::EmbeddingVector;
using memory::MemoryError;

class RecordingEmbeddingProvider : public memory::LocalEmbeddingProvider {
 public:
  std::vector<std::vector<std::string>> batches() const;
  std::vector<std::string> queries() const;
  void clear_records() const;

 protected:
  void record_batch(const std::vector<std::string>& texts) const;
  void record_query(std::string_view text) const;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<std::string>> batches_;
  mutable std::vector<std::string> queries_;
};

// Bag of words: every ASCII word of the trimmed text (letters and digits, lower-cased) adds 1 to
// the component its FNV-1a hash picks among `dimension`. Texts sharing no word are orthogonal.
class HashingEmbeddingProvider final : public RecordingEmbeddingProvider {
 public:
  explicit HashingEmbeddingProvider(std::size_t dimension = 384) : dimension_(dimension) {}
  std::string_view model_id() const override { return memory::kLocalEmbeddingModelId; }
  Result<std::vector<EmbeddingVector>, MemoryError> embed_passages(
      const std::vector<std::string>& texts) const override;
  Result<EmbeddingVector, MemoryError> embed_query(std::string_view text) const override;
  EmbeddingVector vector_for(std::string_view text) const;

 private:
  std::size_t dimension_;
};

// Vectors given per text: a passage or query takes the vector of the first script key it
// contains, else `fallback` (an error naming the text when that is unset). `failure` fails every
// non-empty request; `tamper` may change a batch's answer before it is returned.
class ScriptedEmbeddingProvider final : public RecordingEmbeddingProvider {
 public:
  std::string model = std::string(memory::kLocalEmbeddingModelId);
  std::vector<std::pair<std::string, EmbeddingVector>> passages;
  std::vector<std::pair<std::string, EmbeddingVector>> queries_script;
  std::optional<EmbeddingVector> fallback;
  std::optional<MemoryError> failure;
  std::function<void(std::vector<EmbeddingVector>&)> tamper;

  std::string_view model_id() const override { return model; }
  Result<std::vector<EmbeddingVector>, MemoryError> embed_passages(
      const std::vector<std::string>& texts) const override;
  Result<EmbeddingVector, MemoryError> embed_query(std::string_view text) const override;
};

// Installs a provider process-wide for the scope and puts the previous one back.
class ScopedEmbeddingProvider {
 public:
  explicit ScopedEmbeddingProvider(std::shared_ptr<const memory::LocalEmbeddingProvider> provider);
  ~ScopedEmbeddingProvider();
  ScopedEmbeddingProvider(const ScopedEmbeddingProvider&) = delete;
  ScopedEmbeddingProvider& operator=(const ScopedEmbeddingProvider&) = delete;

 private:
  std::shared_ptr<const memory::LocalEmbeddingProvider> previous_;
};

}  // namespace zentova::testsupport
