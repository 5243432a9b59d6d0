#include "testsupport/memory_embeddings/test_embedding_providers.hpp"

#include "core/text/text.hpp"
#include "modules/zentova-memory/embedding/embedding_build.hpp"

namespace zentova::testsupport {

std::vector<std::vector<std::string>> RecordingEmbeddingProvider::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<std::string> RecordingEmbeddingProvider::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

void RecordingEmbeddingProvider::clear_records() const {
  std::lock_guard lock(mutex_);
  batches_.clear();
  queries_.clear();
}

void RecordingEmbeddingProvider::record_batch(const std::vector<std::string>& texts) const {
  std::lock_guard lock(mutex_);
  batches_.push_back(texts);
}

void RecordingEmbeddingProvider::record_query(std::string_view text) const {
  std::lock_guard lock(mutex_);
  queries_.emplace_back(text);
}

EmbeddingVector HashingEmbeddingProvider::vector_for(std::string_view text) const {
  EmbeddingVector out(dimension_, 0.0f);
  const std::string lowered = core::ascii_lower(core::trim_view(text));
  std::size_t start = 0;
  const auto flush = [&](std::size_t end) {
    if (end > start) {
      const auto word = std::string_view(lowered).substr(start, end - start);
      out[memory::fnv1a_64(word) % dimension_] += 1.0f;
    }
  };
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    const char c = lowered[i];
    const bool word_char = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!word_char) {
      flush(i);
      start = i + 1;
    }
  }
  flush(lowered.size());
  return out;
}

Result<std::vector<EmbeddingVector>, MemoryError> HashingEmbeddingProvider::embed_passages(
    const std::vector<std::string>& texts) const {
  record_batch(texts);
  std::vector<EmbeddingVector> out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.push_back(vector_for(text));
  return out;
}

Result<EmbeddingVector, MemoryError> HashingEmbeddingProvider::embed_query(
    std::string_view text) const {
  record_query(text);
  return vector_for(text);
}

namespace {

Result<EmbeddingVector, MemoryError> scripted_vector(
    const std::vector<std::pair<std::string, EmbeddingVector>>& script,
    const std::optional<EmbeddingVector>& fallback, std::string_view text) {
  for (const auto& [key, vector] : script) {
    if (text.find(key) != std::string_view::npos) return vector;
  }
  if (fallback) return *fallback;
  return fail(MemoryError::invalid_input("no vector scripted for " + core::debug_quoted(text)));
}

}  // namespace

Result<std::vector<EmbeddingVector>, MemoryError> ScriptedEmbeddingProvider::embed_passages(
    const std::vector<std::string>& texts) const {
  record_batch(texts);
  if (failure && !texts.empty()) return fail(*failure);
  std::vector<EmbeddingVector> out;
  for (const auto& text : texts) {
    auto vector = scripted_vector(passages, fallback, text);
    if (!vector) return fail(std::move(vector.error()));
    out.push_back(std::move(*vector));
  }
  if (tamper) tamper(out);
  return out;
}

Result<EmbeddingVector, MemoryError> ScriptedEmbeddingProvider::embed_query(
    std::string_view text) const {
  record_query(text);
  if (failure) return fail(*failure);
  return scripted_vector(queries_script, fallback, text);
}

ScopedEmbeddingProvider::ScopedEmbeddingProvider(
    std::shared_ptr<const memory::LocalEmbeddingProvider> provider)
    : previous_(memory::set_local_embedding_provider(std::move(provider))) {}

ScopedEmbeddingProvider::~ScopedEmbeddingProvider() {
  memory::set_local_embedding_provider(std::move(previous_));
}

}  // namespace zentova::testsupport
