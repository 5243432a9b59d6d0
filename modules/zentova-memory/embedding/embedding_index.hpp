#pragma once

// The embedding index of a memory workspace (<root>/index/embeddings.json): one vector per live
// page with the page's update time and the hash of the text the vector was made from. The file
// is pretty JSON with its keys in declared order; floats are written in their shortest form that
// reads back the same value.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

namespace zentova::memory {

inline constexpr std::uint32_t kEmbeddingIndexVersion = 1;

struct MemoryEmbeddingEntry {
  std::string page_id;
  std::string page_updated_at;
  std::string text_hash;  // 16 lower-case hexadecimal digits
  std::vector<float> vector;

  bool operator==(const MemoryEmbeddingEntry&) const = default;
};

struct MemoryEmbeddingIndex {
  std::uint32_t version = kEmbeddingIndexVersion;
  std::string model_id;
  std::uint64_t dimension = 0;
  std::string generated_at;
  std::vector<MemoryEmbeddingEntry> entries;  // by page id, ascending bytes

  bool operator==(const MemoryEmbeddingIndex&) const = default;
};

// <root>/index/embeddings.json.
std::filesystem::path embedding_index_path(const std::filesystem::path& root);

// The file's text: two blanks of indentation, keys in declared order, no final line break. The
// caller has checked that every component is finite (a non-finite one is written as null, which
// the reader refuses).
std::string embedding_index_json(const MemoryEmbeddingIndex& index);

// Reads the file's text. Every key is required ("missing field `x`"), a repeated key is refused
// ("duplicate field `x`"), other keys are skipped and numbers must fit their kinds; errors end
// with " at line L column C".
Result<MemoryEmbeddingIndex, std::string> parse_embedding_index(std::string_view text);

// True when every component of every vector is finite.
bool all_components_finite(const MemoryEmbeddingIndex& index);

}  // namespace zentova::memory
