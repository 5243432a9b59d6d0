#include "modules/zentova-memory/embedding/embedding_index.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"

namespace zentova::memory {

std::filesystem::path embedding_index_path(const std::filesystem::path& root) {
  return root / "index" / "embeddings.json";
}

bool all_components_finite(const MemoryEmbeddingIndex& index) {
  for (const auto& entry : index.entries) {
    for (const float v : entry.vector) {
      if (!std::isfinite(v)) return false;
    }
  }
  return true;
}

// ---- Writing -----------------------------------------------------------------------------------

namespace {

void append_string(std::string& out, const std::string& text) {
  out += core::dump_json(core::Json(text));
}

void append_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, done.ptr);
}

}  // namespace

std::string embedding_index_json(const MemoryEmbeddingIndex& index) {
  std::string out;
  std::size_t floats = 0;
  for (const auto& entry : index.entries) floats += entry.vector.size();
  out.reserve(256 + index.entries.size() * 200 + floats * 24);
  out += "{\n  \"version\": " + std::to_string(index.version) + ",\n  \"modelId\": ";
  append_string(out, index.model_id);
  out += ",\n  \"dimension\": " + std::to_string(index.dimension) + ",\n  \"generatedAt\": ";
  append_string(out, index.generated_at);
  out += ",\n  \"entries\": ";
  if (index.entries.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
      const auto& entry = index.entries[i];
      out += i == 0 ? "\n    {\n      \"pageId\": " : ",\n    {\n      \"pageId\": ";
      append_string(out, entry.page_id);
      out += ",\n      \"pageUpdatedAt\": ";
      append_string(out, entry.page_updated_at);
      out += ",\n      \"textHash\": ";
      append_string(out, entry.text_hash);
      out += ",\n      \"vector\": ";
      if (entry.vector.empty()) {
        out += "[]";
      } else {
        out += "[";
        for (std::size_t k = 0; k < entry.vector.size(); ++k) {
          out += k == 0 ? "\n        " : ",\n        ";
          append_float(out, entry.vector[k]);
        }
        out += "\n      ]";
      }
      out += "\n    }";
    }
    out += "\n  ]";
  }
  out += "\n}";
  return out;
}

// ---- Reading -----------------------------------------------------------------------------------

namespace {

constexpr std::string_view kIndexFields[] = {"version", "modelId", "dimension", "generatedAt",
                                             "entries"};
constexpr std::string_view kEntryFields[] = {"pageId", "pageUpdatedAt", "textHash", "vector"};

float read_f32(const core::JsonCursor& cur) {
  if (!cur.value().is_number()) {
    cur.invalid_type("f32");
    return 0;
  }
  return static_cast<float>(cur.value().get<double>());
}

MemoryEmbeddingEntry read_entry(const core::JsonCursor& cur) {
  const auto rec =
      cur.record("struct MemoryEmbeddingEntry",
                 std::vector<std::string_view>(std::begin(kEntryFields), std::end(kEntryFields)));
  MemoryEmbeddingEntry entry;
  entry.page_id = rec.required("pageId").string();
  entry.page_updated_at = rec.required("pageUpdatedAt").string();
  entry.text_hash = rec.required("textHash").string();
  entry.vector = rec.required("vector").sequence_of(read_f32);
  return entry;
}

// The reader every file can go through; its texts are the store's reader texts.
Result<MemoryEmbeddingIndex, std::string> read_through_values(std::string_view text) {
  return core::read_json_text(text, [](const core::JsonCursor& cur) {
    const auto rec =
        cur.record("struct MemoryEmbeddingIndex",
                   std::vector<std::string_view>(std::begin(kIndexFields), std::end(kIndexFields)));
    MemoryEmbeddingIndex index;
    index.version = rec.required("version").u32();
    index.model_id = rec.required("modelId").string();
    index.dimension = rec.required("dimension").u64();
    index.generated_at = rec.required("generatedAt").string();
    index.entries = rec.required("entries").sequence_of(read_entry);
    return index;
  });
}

// A direct reader for well-formed files: it fills the records without building a value tree.
// Whatever it is not sure about (an error of any kind, escapes it does not decode, numbers out of
// range, deep nesting in skipped keys) makes it give up, and the file goes through the reader
// above, which decides and words the error.
class DirectReader {
 public:
  explicit DirectReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool read(MemoryEmbeddingIndex& index) {
    ws();
    if (!read_index(index)) return false;
    ws();
    return p_ == end_;
  }

 private:
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool take(char c) {
    ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool peek(char c) {
    ws();
    return p_ < end_ && *p_ == c;
  }

  bool string(std::string& out) {
    out.clear();
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ < end_) {
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.assign(start, p_);
        ++p_;
        return core::is_valid_utf8(out);
      }
      if (c == '\\' || c < 0x20) return false;
      ++p_;
    }
    return false;
  }

  // The extent of a JSON number at p_, checked against the grammar.
  bool number_extent(const char*& first, const char*& last, bool& integral) {
    first = p_;
    const char* q = p_;
    if (q < end_ && *q == '-') ++q;
    if (q >= end_) return false;
    if (*q == '0') {
      ++q;
    } else if (*q >= '1' && *q <= '9') {
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    } else {
      return false;
    }
    integral = true;
    if (q < end_ && *q == '.') {
      integral = false;
      ++q;
      if (q >= end_ || *q < '0' || *q > '9') return false;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      integral = false;
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (q >= end_ || *q < '0' || *q > '9') return false;
      while (q < end_ && *q >= '0' && *q <= '9') ++q;
    }
    last = q;
    return true;
  }

  bool unsigned_integer(std::uint64_t& out, std::uint64_t max) {
    ws();
    const char* first = nullptr;
    const char* last = nullptr;
    bool integral = false;
    if (!number_extent(first, last, integral) || !integral || *first == '-') return false;
    const auto done = std::from_chars(first, last, out);
    if (done.ec != std::errc() || done.ptr != last || out > max) return false;
    p_ = last;
    return true;
  }

  bool f32(float& out) {
    ws();
    const char* first = nullptr;
    const char* last = nullptr;
    bool integral = false;
    if (!number_extent(first, last, integral)) return false;
    const auto done = std::from_chars(first, last, out);
    if (done.ec != std::errc() || done.ptr != last) return false;
    p_ = last;
    return true;
  }

  bool skip_value(int depth) {
    if (depth > 64) return false;
    ws();
    if (p_ >= end_) return false;
    std::string scratch;
    switch (*p_) {
      case '"':
        return string(scratch);
      case '{': {
        ++p_;
        if (take('}')) return true;
        std::unordered_set<std::string> keys;
        do {
          if (!string(scratch) || !keys.insert(scratch).second || !take(':') ||
              !skip_value(depth + 1))
            return false;
        } while (take(','));
        return take('}');
      }
      case '[':
        ++p_;
        if (take(']')) return true;
        do {
          if (!skip_value(depth + 1)) return false;
        } while (take(','));
        return take(']');
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default: {
        const char* first = nullptr;
        const char* last = nullptr;
        bool integral = false;
        if (!number_extent(first, last, integral)) return false;
        p_ = last;
        return true;
      }
    }
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // Reads the members of an object; `field` is called with each key and reads its value.
  template <class Field>
  bool members(Field&& field) {
    if (!take('{')) return false;
    if (take('}')) return true;
    std::string key;
    do {
      if (!string(key) || !take(':') || !field(key)) return false;
    } while (take(','));
    return take('}');
  }

  bool read_vector(std::vector<float>& out) {
    if (!take('[')) return false;
    out.reserve(vector_hint_);
    if (take(']')) return true;
    do {
      float v = 0;
      if (!f32(v)) return false;
      out.push_back(v);
    } while (take(','));
    if (!take(']')) return false;
    vector_hint_ = out.size();
    return true;
  }

  bool read_entry(MemoryEmbeddingEntry& entry) {
    unsigned seen = 0;
    const bool ok = members([&](const std::string& key) {
      for (unsigned i = 0; i < 4; ++i) {
        if (key != kEntryFields[i]) continue;
        if ((seen & (1u << i)) != 0) return false;
        seen |= 1u << i;
        switch (i) {
          case 0:
            return string(entry.page_id);
          case 1:
            return string(entry.page_updated_at);
          case 2:
            return string(entry.text_hash);
          default:
            return read_vector(entry.vector);
        }
      }
      return skip_value(0);
    });
    return ok && seen == 0xF;
  }

  bool read_entries(std::vector<MemoryEmbeddingEntry>& out) {
    if (!take('[')) return false;
    if (take(']')) return true;
    do {
      MemoryEmbeddingEntry entry;
      if (!read_entry(entry)) return false;
      out.push_back(std::move(entry));
    } while (take(','));
    return take(']');
  }

  bool read_index(MemoryEmbeddingIndex& index) {
    unsigned seen = 0;
    const bool ok = members([&](const std::string& key) {
      for (unsigned i = 0; i < 5; ++i) {
        if (key != kIndexFields[i]) continue;
        if ((seen & (1u << i)) != 0) return false;
        seen |= 1u << i;
        std::uint64_t number = 0;
        switch (i) {
          case 0:
            if (!unsigned_integer(number, UINT32_MAX)) return false;
            index.version = static_cast<std::uint32_t>(number);
            return true;
          case 1:
            return string(index.model_id);
          case 2:
            return unsigned_integer(index.dimension, UINT64_MAX);
          case 3:
            return string(index.generated_at);
          default:
            return read_entries(index.entries);
        }
      }
      return skip_value(0);
    });
    return ok && seen == 0x1F;
  }

  const char* p_;
  const char* end_;
  std::size_t vector_hint_ = 0;
};

}  // namespace

Result<MemoryEmbeddingIndex, std::string> parse_embedding_index(std::string_view text) {
  MemoryEmbeddingIndex index;
  if (DirectReader(text).read(index)) return index;
  return read_through_values(text);
}

}  // namespace zentova::memory
