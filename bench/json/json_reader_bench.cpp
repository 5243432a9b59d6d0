// Strict reader throughput: parse + typed read of a ~1 MB document of records.

#include <benchmark/benchmark.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"

namespace {

using zentova::core::JsonCursor;

struct Task {
  std::string id;
  std::string title;
  std::uint32_t every = 0;
  std::size_t unit = 0;
  bool enabled = false;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  double score = 0;
};

std::string make_document() {
  std::string text = "{\"tasks\": [";
  for (int i = 0; text.size() < 1'000'000; ++i) {
    if (i > 0) text += ",";
    text += "\n  {\"id\": \"task-" + std::to_string(i) +
            "\", \"title\": \"Check the build number " + std::to_string(i) +
            " and report \\\"status\\\"\", \"every\": " + std::to_string(i % 60 + 1) +
            ", \"unit\": \"" + (i % 2 ? "hour" : "minute") +
            "\", \"enabled\": " + (i % 3 ? "true" : "false") +
            ", \"note\": " + (i % 4 ? "null" : "\"caf\\u00e9 \\u2014 ok\"") +
            ", \"tags\": [\"ci\", \"nightly\", \"team-" + std::to_string(i % 7) +
            "\"], \"score\": " + std::to_string(i * 0.25) + "}";
  }
  text += "\n]}";
  return text;
}

const std::string& document() {
  static const std::string text = make_document();
  return text;
}

std::vector<Task> read_tasks(const JsonCursor& cur) {
  auto root = cur.record("struct TaskFile", {"tasks"}, {.deny_unknown = true});
  return root.required("tasks").sequence_of([](const JsonCursor& item) {
    auto rec = item.record("struct Task",
                           {"id", "title", "every", "unit", "enabled", "note", "tags", "score"},
                           {.allow_array = true, .deny_unknown = true});
    Task t;
    t.id = rec.required("id").string();
    t.title = rec.required("title").string();
    t.every = rec.required("every").u32();
    t.unit = rec.required("unit").variant({"minute", "hour", "day"});
    t.enabled = rec.required("enabled").boolean();
    t.note = rec.optional("note", &JsonCursor::string);
    t.tags = rec.required("tags").sequence_of(&JsonCursor::string);
    t.score = rec.required("score").f64();
    return t;
  });
}

void BM_StrictReader(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto tasks = zentova::core::read_json_text(text, read_tasks);
    if (!tasks) state.SkipWithError(tasks.error().c_str());
    benchmark::DoNotOptimize(tasks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_StrictReader)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = zentova::core::parse_json(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ReadParsedValue(benchmark::State& state) {
  const auto value = *zentova::core::parse_json(document());
  for (auto _ : state) {
    auto tasks = zentova::core::read_json_value(value, read_tasks);
    benchmark::DoNotOptimize(tasks);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_ReadParsedValue)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The JSON library's own parser on the same text, for reference.
void BM_LibraryParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto value = zentova::core::Json::parse(text, nullptr, false);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibraryParse)->Unit(benchmark::kMillisecond);

}  // namespace
