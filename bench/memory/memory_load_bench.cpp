// Loading the whole memory wiki: 10,000 pages of about 2 KB (8,000 native, 2,000 in a mounted
// repository), front matter with values, relations and a timeline, bodies with links.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace {

using namespace zentova::memory;

std::string page_text(int i) {
  std::string text =
      "---\nid: bench::page-" + std::to_string(i) + "\ntitle: Page " + std::to_string(i) +
      "\nentityKind: person\narea: Work\ntags: [alpha, Beta, gamma]\nsummary: A page about item " +
      std::to_string(i) +
      "\nvalues:\n- key: first\n  text: |\n    The first value of this page.\n    It spans two "
      "lines.\n"
      "relations:\n- relation: works_on\n  target: Project " +
      std::to_string(i % 50) +
      "\n  confidence: 80\ntimeline:\n- at: '2024-05-01'\n  summary: Met at the office\n"
      "  relatedPeople: [Ada, Grace]\n---\n\n# Page " +
      std::to_string(i) + "\n\n";
  while (text.size() < 2000) {
    text += "Notes on [[Team Sync]] and [the plan](plans/plan-" + std::to_string(i % 10) +
            ".md) with more words to fill the line.\n";
  }
  return text;
}

class Corpus {
 public:
  Corpus() {
    char tmpl[] = "/tmp/zentova-memory-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    config_.root = dir_ / "root";
    const auto mounted = dir_ / "mounted";
    config_.mounts.push_back(MemoryMountConfig{"mounted",
                                               "Mounted",
                                               mounted,
                                               MemoryMountMode::ReadOnly,
                                               MemoryRepoKind::GenericMarkdownRepo,
                                               {"**/*.md"},
                                               {}});
    for (int i = 0; i < 10'000; ++i) {
      const bool native = i < 8'000;
      const auto folder = native ? config_.root / "wiki" / ("folder-" + std::to_string(i % 40))
                                 : mounted / ("group-" + std::to_string(i % 20));
      std::filesystem::create_directories(folder);
      std::ofstream(folder / ("page-" + std::to_string(i) + ".md")) << page_text(i);
    }
  }
  ~Corpus() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const WorkspaceConfig& config() const { return config_; }

 private:
  std::filesystem::path dir_;
  WorkspaceConfig config_;
};

void BM_LoadAllPages(benchmark::State& state) {
  static Corpus corpus;
  auto workspace = MemoryWorkspace::create(corpus.config());
  if (!workspace) {
    state.SkipWithError(workspace.error().message().c_str());
    return;
  }
  std::size_t pages = 0;
  for (auto _ : state) {
    auto loaded = workspace->load_all_pages();
    if (!loaded || !loaded->skipped.empty()) {
      state.SkipWithError("load failed");
      return;
    }
    pages = loaded->pages.size();
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_LoadAllPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
