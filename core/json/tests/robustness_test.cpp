// Random and damaged input must give an error, never a crash or a hang.

#include <gtest/gtest.h>

#include <random>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace zentova::core {
namespace {

const char* kSampleJson = R"({
  "id": "a1", "every": 5, "unit": "hour", "tags": ["x", "y\u00e9", "\ud83d\ude00"],
  "nested": {"list": [1, -2, 3.5e-3, true, false, null, {"k": "v\n"}], "empty": {}},
  "positional": [1, "day", null, []]
})";

const char* kSampleYaml = R"(---
id: a1
every: 5
unit: hour
tags: [x, "y", 'z']
nested:
  list:
    - 1
    - -2.5
    - {k: v}
  text: |
    block text
anchors: &base {a: 1}
copy: *base
)";

int read_everything(const JsonCursor& c) {
  auto rec = c.record("struct Sample", {"id", "every", "unit", "tags", "nested", "positional"},
                      {.allow_array = true});
  rec.required("id").string();
  rec.required("every").u32();
  rec.required("unit").variant({"minute", "hour"});
  if (auto tags = rec.optional("tags")) tags->sequence_of(&JsonCursor::string);
  if (auto nested = rec.optional("nested")) {
    for (auto& [key, value] : nested->map()) {
      if (value.value().is_array()) value.sequence();
    }
  }
  return 0;
}

std::string mutate(std::string text, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 3) {
      case 0:
        text[at] = static_cast<char>(rng());
        break;
      case 1:
        text.erase(at, 1 + rng() % 3);
        break;
      default:
        text.insert(at, 1, "{}[]\",:\\&*-?#|>'\n"[rng() % 17]);
    }
  }
  return text;
}

void exercise(const std::string& text) {
  (void)parse_json(text);
  (void)parse_json(text, JsonMode::Value);
  (void)parse_ordered_json(text);
  (void)parse_yaml(text);
  (void)read_json_text(text, read_everything);
  (void)read_yaml_text(text, read_everything);
  if (auto value = parse_json(text, JsonMode::Value)) {
    (void)dump_json(*value);
    (void)read_json_value(*value, read_everything);
  }
}

TEST(Robustness, RandomBytesNeverCrash) {
  std::mt19937 rng(20240501);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes(rng() % 64, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    exercise(bytes);
  }
}

TEST(Robustness, TruncatedDocumentsFailCleanly) {
  for (const std::string doc : {kSampleJson, kSampleYaml}) {
    for (std::size_t n = 0; n < doc.size(); ++n) exercise(doc.substr(0, n));
  }
  const std::string json = kSampleJson;
  for (std::size_t n = 1; n + 1 < json.size(); ++n) {
    const auto prefix = json.substr(0, n);
    // Every strict prefix of an object document is incomplete.
    EXPECT_FALSE(parse_json(prefix)) << prefix;
  }
}

TEST(Robustness, MutatedDocumentsNeverCrash) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    exercise(mutate(round % 2 ? kSampleJson : kSampleYaml, rng));
  }
}

TEST(Robustness, SamplesAreReadable) {
  EXPECT_TRUE(read_json_text(kSampleJson, read_everything));
  auto yaml = read_yaml_text(kSampleYaml, [](const JsonCursor& c) {
    auto rec = c.record("struct Sample", {"id", "copy"});
    return rec.required("copy").map_of(&JsonCursor::u32).at("a");
  });
  ASSERT_TRUE(yaml) << yaml.error();
  EXPECT_EQ(*yaml, 1u);
}

}  // namespace
}  // namespace zentova::core
