// zentova_memory_probe [--root DIR] [--mount JSON]... COMMAND
//
//   mounts          the mount rows as a JSON array
//   page ID         the text the page would be saved as (its fallbacks made explicit)
//   write PATH      replaces PATH with standard input under the workspace write lock
//   upsert          writes the request on standard input (a JSON object with the front matter
//                   keys plus "folder" and "body"); prints the page's summary
//   archive ID      moves the page into the archives folder
//   delete ID       deletes the page
//   folders         the native folders as a JSON array
//   mkdir PATH      creates a native folder; prints it
//   list [OPTIONS]  page summaries; OPTIONS is a JSON object with limit, mountId, query,
//                   includeArchived, entityKind
//   atlas           the relation atlas (also rewrites index/atlas.json)
//   snapshot [N]    the index snapshot with N prompt memories (default 0)
//   preview-demo    the demo pages as a seed would write them; writes nothing
//   seed-demo       writes the demo pages; prints their summaries
//   purge-demo      deletes the demo pages; prints how many
//   search [--limit N] [--exhaustive] QUERY
//                   the ranked results as compact JSON (limit 10 by default); --exhaustive
//                   loads afresh and scans every page instead of using the search snapshot
//   search-loop     reads one JSON object {"query": ..., "limit": ...} per line of standard
//                   input and answers each with one line {"results": [...], "micros": N}, the
//                   search's own time; a line that can't be read is answered {"error": ...}
//   embeddings      brings index/embeddings.json up to date as the start-up warm-up does (the
//                   file is written even when nothing changed); prints the status
//   embedding-atlas the embedding atlas as compact JSON (unavailable, with its reason, when the
//                   index can't be brought up to date)
//
// Pages print as their summaries, pretty JSON.
// Skipped page files are reported as WARN lines and errors as one line on standard error.

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "modules/zentova-memory/embedding/embedding_atlas.hpp"
#include "modules/zentova-memory/embedding/embedding_store.hpp"
#include "modules/zentova-memory/model/page_file.hpp"
#include "modules/zentova-memory/model/records_json.hpp"
#include "modules/zentova-memory/search/memory_search.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace {

using namespace zentova::memory;

using zentova::fail;
using zentova::Result;
using zentova::core::OrderedJson;

int usage() {
  std::cerr
      << "usage: zentova_memory_probe [--root DIR] [--mount JSON]... mounts | page ID | "
         "write PATH | upsert | archive ID | delete ID | folders | mkdir PATH | "
         "list [OPTIONS] | atlas | snapshot [N] | preview-demo | seed-demo | purge-demo | "
         "search [--limit N] [--exhaustive] QUERY | search-loop | embeddings | embedding-atlas\n";
  return 2;
}

void print(const OrderedJson& value) { std::cout << dump_memory_json(value, 2) << "\n"; }

template <class Page>
OrderedJson summaries(const std::vector<Page>& pages) {
  OrderedJson out = OrderedJson::array();
  for (const auto& page : pages) {
    if constexpr (std::is_same_v<Page, WikiPage>) {
      out.push_back(to_ordered_json(WikiPageSummary::from(page)));
    } else {
      out.push_back(to_ordered_json(page));
    }
  }
  return out;
}

std::string read_stdin() {
  return std::string((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
}

// The listing options of `list`.
Result<PageListOptions, std::string> read_list_options(std::string_view text) {
  auto json = zentova::core::parse_json(text);
  if (!json) return fail(std::move(json.error()));
  if (!json->is_object()) return fail(std::string("options are a JSON object"));
  PageListOptions options;
  try {
    if (json->contains("limit")) options.limit = json->at("limit").get<std::size_t>();
    if (json->contains("mountId")) options.mount_id = json->at("mountId").get<std::string>();
    if (json->contains("query")) options.query = json->at("query").get<std::string>();
    if (json->contains("includeArchived"))
      options.include_archived = json->at("includeArchived").get<bool>();
    if (json->contains("entityKind")) {
      const auto name = json->at("entityKind").get<std::string>();
      options.entity_kind = value_in(kEntityKindNames, name);
      if (!options.entity_kind) return fail("unknown entity kind `" + name + "`");
    }
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  return options;
}

// One line of search-loop.
std::string search_line(const MemoryWorkspace& workspace, std::string_view line) {
  OrderedJson out = OrderedJson::object();
  auto json = zentova::core::parse_json(line);
  std::string query;
  std::size_t limit = 10;
  try {
    if (!json || !json->is_object()) throw std::runtime_error("a line is a JSON object");
    query = json->at("query").get<std::string>();
    if (json->contains("limit")) limit = json->at("limit").get<std::size_t>();
  } catch (const std::exception& e) {
    out["error"] = std::string("invalid request: ") + (json ? e.what() : json.error());
    return zentova::core::dump_json(out);
  }
  const auto start = std::chrono::steady_clock::now();
  auto results = search_memory(workspace, query, limit);
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  if (!results) {
    out["error"] = results.error().message();
    return zentova::core::dump_json(out);
  }
  // The results are written as the window receives them, the time after them.
  return "{\"results\":" + search_results_json(*results) + ",\"micros\":" + std::to_string(micros) +
         "}";
}

int report(const MemoryError& error) {
  std::cerr << "error: " << error.message() << "\n";
  return 1;
}

void warn_skipped(const LoadedPages& loaded) {
  for (const auto& skipped : loaded.skipped) {
    std::cerr << "[WARN] Skipping memory page file " << display_path(skipped.path) << ": "
              << skipped.error.message() << "\n";
  }
}

std::filesystem::path default_root() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : ".") / ".zentova" / "zentova_memory";
}

int run(const std::vector<std::string>& args) {
  WorkspaceConfig config;
  config.root = default_root();
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == "--root" && i + 1 < args.size()) {
      config.root = args[++i];
    } else if (args[i] == "--mount" && i + 1 < args.size()) {
      auto mount = read_mount_config_json(args[++i]);
      if (!mount) {
        std::cerr << "error: invalid mount: " << mount.error() << "\n";
        return 2;
      }
      config.mounts.push_back(std::move(*mount));
    } else {
      break;
    }
  }
  if (i >= args.size()) return usage();
  const std::string command = args[i];
  const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                      args.end());

  auto workspace = MemoryWorkspace::create(std::move(config));
  if (!workspace) return report(workspace.error());

  if (command == "mounts" && rest.empty()) {
    auto loaded = workspace->load_all_pages();
    if (!loaded) return report(loaded.error());
    warn_skipped(*loaded);
    zentova::core::OrderedJson rows = zentova::core::OrderedJson::array();
    for (const auto& row : workspace->mount_snapshots(loaded->pages))
      rows.push_back(to_ordered_json(row));
    std::cout << zentova::core::dump_json(rows, 2) << "\n";
    return 0;
  }
  if (command == "page" && rest.size() == 1) {
    auto loaded = workspace->load_all_pages();
    if (!loaded) return report(loaded.error());
    warn_skipped(*loaded);
    auto page = MemoryWorkspace::find_page(std::move(*loaded), rest[0]);
    if (!page) return report(page.error());
    auto path = workspace->path_for_page(*page);
    if (!path) return report(path.error());
    auto text = format_frontmatter(extract_frontmatter_from_page(*page), page->body, *path);
    if (!text) return report(text.error());
    std::cout << *text;
    return 0;
  }
  if (command == "write" && rest.size() == 1) {
    const std::string text = read_stdin();
    auto lock = workspace->lock_for_writing();
    if (!lock) return report(lock.error());
    auto written = MemoryWorkspace::write_string(*lock, rest[0], text);
    if (!written) return report(written.error());
    return 0;
  }
  if (command == "upsert" && rest.empty()) {
    auto request = read_upsert_request_json(read_stdin());
    if (!request) {
      std::cerr << "error: invalid request: " << request.error() << "\n";
      return 2;
    }
    auto page = workspace->upsert_native_memory(std::move(*request));
    if (!page) return report(page.error());
    print(to_ordered_json(WikiPageSummary::from(*page)));
    return 0;
  }
  if ((command == "archive" || command == "delete") && rest.size() == 1) {
    auto done =
        command == "archive" ? workspace->archive_page(rest[0]) : workspace->delete_page(rest[0]);
    if (!done) return report(done.error());
    return 0;
  }
  if (command == "folders" && rest.empty()) {
    auto folders = workspace->list_native_folders();
    if (!folders) return report(folders.error());
    print(summaries(*folders));
    return 0;
  }
  if (command == "mkdir" && rest.size() == 1) {
    auto folder = workspace->create_native_folder(rest[0]);
    if (!folder) return report(folder.error());
    print(to_ordered_json(*folder));
    return 0;
  }
  if (command == "list" && rest.size() <= 1) {
    auto options = read_list_options(rest.empty() ? "{}" : rest[0]);
    if (!options) {
      std::cerr << "error: invalid options: " << options.error() << "\n";
      return 2;
    }
    auto pages = workspace->list_pages(*options, lexical_memory_search());
    if (!pages) return report(pages.error());
    print(summaries(*pages));
    return 0;
  }
  if (command == "atlas" && rest.empty()) {
    auto atlas = workspace->atlas();
    if (!atlas) return report(atlas.error());
    print(to_ordered_json(*atlas));
    return 0;
  }
  if (command == "snapshot" && rest.size() <= 1) {
    std::uint64_t prompt_count = 0;
    if (!rest.empty()) {
      try {
        prompt_count = std::stoull(rest[0]);
      } catch (const std::exception&) {
        return usage();
      }
    }
    auto snapshot = workspace->index_snapshot(prompt_count, {});
    if (!snapshot) return report(snapshot.error());
    print(to_ordered_json(*snapshot));
    return 0;
  }
  if (command == "preview-demo" && rest.empty()) {
    print(summaries(workspace->preview_demo_pages()));
    return 0;
  }
  if (command == "seed-demo" && rest.empty()) {
    std::vector<WikiPage> written;
    for (auto& request : demo_seed_pages()) {
      auto page = workspace->upsert_native_memory(std::move(request));
      if (!page) return report(page.error());
      written.push_back(std::move(*page));
    }
    print(summaries(written));
    return 0;
  }
  if (command == "purge-demo" && rest.empty()) {
    auto purged = workspace->purge_demo_pages();
    if (!purged) return report(purged.error());
    std::cout << *purged << "\n";
    return 0;
  }
  if (command == "search" && !rest.empty()) {
    std::size_t limit = 10;
    bool exhaustive = false;
    std::size_t at = 0;
    for (; at + 1 < rest.size(); ++at) {
      if (rest[at] == "--limit" && at + 2 < rest.size()) {
        try {
          limit = std::stoull(rest[++at]);
        } catch (const std::exception&) {
          return usage();
        }
      } else if (rest[at] == "--exhaustive") {
        exhaustive = true;
      } else {
        break;
      }
    }
    if (at + 1 != rest.size()) return usage();
    auto results = exhaustive ? exhaustive_memory_search(*workspace, rest[at], limit)
                              : search_memory(*workspace, rest[at], limit);
    if (!results) return report(results.error());
    std::cout << search_results_json(*results) << "\n";
    return 0;
  }
  if (command == "search-loop" && rest.empty()) {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (zentova::core::trim_view(line).empty()) continue;
      std::cout << search_line(*workspace, line) << std::endl;
    }
    return 0;
  }
  if (command == "embeddings" && rest.empty()) {
    auto status = ensure_local_embedding_index(*workspace);
    if (!status) return report(status.error());
    print(to_ordered_json(*status));
    return 0;
  }
  if (command == "embedding-atlas" && rest.empty()) {
    auto atlas = embedding_atlas(*workspace);
    if (!atlas) return report(atlas.error());
    std::cout << zentova::core::dump_json(to_ordered_json(*atlas)) << "\n";
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
