// The file form of the embedding index: the writer's exact text, reading it back, and the reader's
// refusals.

#include "modules/zentova-memory/embedding/embedding_index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zentova::memory {
namespace {

MemoryEmbeddingIndex two_entries() {
  MemoryEmbeddingIndex index;
  index.model_id = "m/x";
  index.dimension = 2;
  index.generated_at = "2026-01-02T03:04:05+00:00";
  index.entries = {{"a::1", "2026-01-01T00:00:00+00:00", "00000000000000ff", {0.1f, -2.5f}},
                   {"b::2", "t", "0123456789abcdef", {1e-7f, 3.4028235e38f}}};
  return index;
}

TEST(EmbeddingIndexFile, WritesPrettyKeysInOrderWithoutFinalLineFeed) {
  EXPECT_EQ(embedding_index_json(two_entries()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"modelId\": \"m/x\",\n"
            "  \"dimension\": 2,\n"
            "  \"generatedAt\": \"2026-01-02T03:04:05+00:00\",\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"pageId\": \"a::1\",\n"
            "      \"pageUpdatedAt\": \"2026-01-01T00:00:00+00:00\",\n"
            "      \"textHash\": \"00000000000000ff\",\n"
            "      \"vector\": [\n"
            "        0.1,\n"
            "        -2.5\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"pageId\": \"b::2\",\n"
            "      \"pageUpdatedAt\": \"t\",\n"
            "      \"textHash\": \"0123456789abcdef\",\n"
            "      \"vector\": [\n"
            "        1e-07,\n"
            "        3.4028235e+38\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  MemoryEmbeddingIndex empty;
  empty.model_id = "m";
  empty.generated_at = "t";
  EXPECT_EQ(embedding_index_json(empty),
            "{\n  \"version\": 1,\n  \"modelId\": \"m\",\n  \"dimension\": 0,\n"
            "  \"generatedAt\": \"t\",\n  \"entries\": []\n}");
}

TEST(EmbeddingIndexFile, EveryFloatReadsBackToTheSameBits) {
  MemoryEmbeddingIndex index = two_entries();
  std::vector<float> odd = {std::numeric_limits<float>::min(),
                            std::numeric_limits<float>::denorm_min(),
                            -0.0f,
                            0.333333343f,
                            16777217.0f,
                            std::nextafter(1.0f, 2.0f)};
  index.entries[0].vector = odd;
  index.entries[1].vector.assign(odd.size(), 1.0f);
  index.dimension = odd.size();
  auto back = parse_embedding_index(embedding_index_json(index));
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->entries[0].vector.size(), odd.size());
  for (std::size_t k = 0; k < odd.size(); ++k) {
    EXPECT_EQ(std::signbit(back->entries[0].vector[k]), std::signbit(odd[k]));
    EXPECT_EQ(back->entries[0].vector[k], odd[k]) << k;
  }
  EXPECT_EQ(*back, index);
}

TEST(EmbeddingIndexFile, ReadsKeysInAnyOrderSkipsUnknownOnesAndDecodesEscapes) {
  // Escapes and unknown nested keys take the general reader; the plain form the direct one.
  const std::string text = R"({"extra": {"nested": [1, {"x": null}]}, "entries": [
      {"vector": [1, 2.5e0], "note": "skip", "textHash": "h", "pageUpdatedAt": "u",
       "pageId": "caf\u00e9::\"q\""}],
    "generatedAt": "g", "dimension": 4294967297, "modelId": "m", "version": 2})";
  auto index = parse_embedding_index(text);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->version, 2u);
  EXPECT_EQ(index->dimension, 4294967297u);
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_EQ(index->entries[0].page_id, "caf\xC3\xA9::\"q\"");
  EXPECT_EQ(index->entries[0].vector, (std::vector<float>{1.0f, 2.5f}));
}

TEST(EmbeddingIndexFile, RefusesWhatDoesNotFitTheRecord) {
  const std::string head = R"({"version": 1, "modelId": "m", "dimension": 1, )";
  const std::string entry_head = R"("generatedAt": "g", "entries": [{"pageId": "p", )"
                                 R"("pageUpdatedAt": "u", "textHash": "h", )";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {head + R"("entries": []})", "missing field `generatedAt`"},
      {R"({"version": 1, "version": 1})", "duplicate field `version`"},
      {head + entry_head + R"("pageId": "q", "vector": []}]})", "duplicate field `pageId`"},
      {head + R"("generatedAt": "g", "entries": [{"pageId": "p"}]})",
       "missing field `pageUpdatedAt`"},
      {head + entry_head + R"("vector": [1, null]}]})", "invalid type: null, expected f32"},
      {head + entry_head + R"("vector": [1, "2"]}]})", "invalid type: string \"2\", expected f32"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"version": 1, "modelId": "m", "dimension": 18446744073709551616})", "expected u64"},
      {head + entry_head + R"("vector": [1, 2)", "EOF while parsing a list"},
      {"", "EOF while parsing a value"},
      {head + R"("generatedAt": "g", "entries": []} x)", "trailing characters"},
      {"[]", "expected struct MemoryEmbeddingIndex"},
  };
  for (const auto& c : cases) {
    auto index = parse_embedding_index(c.text);
    ASSERT_FALSE(index) << c.text;
    EXPECT_NE(index.error().find(c.message), std::string::npos) << c.text << "\n" << index.error();
    EXPECT_NE(index.error().find(" at line "), std::string::npos) << index.error();
  }
}

TEST(EmbeddingIndexFile, LargeExponentsReadAsInfinitySoTheBuildCanRefuseThem) {
  auto index = parse_embedding_index(
      R"({"version": 1, "modelId": "m", "dimension": 1, "generatedAt": "g", "entries": [)"
      R"({"pageId": "p", "pageUpdatedAt": "u", "textHash": "h", "vector": [1e39]}]})");
  ASSERT_TRUE(index) << index.error();
  EXPECT_TRUE(std::isinf(index->entries[0].vector[0]));
  EXPECT_FALSE(all_components_finite(*index));
}

}  // namespace
}  // namespace zentova::memory
