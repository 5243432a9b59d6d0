// zentova_memory_probe [--root DIR] [--mount JSON]... mounts | page ID | write PATH
//
//   mounts      the mount rows as a JSON array
//   page ID     the text the page would be saved as (its fallbacks made explicit)
//   write PATH  replaces PATH with standard input under the workspace write lock
//
// Skipped page files are reported as WARN lines and errors as one line on standard error.

#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "modules/zentova-memory/model/page_file.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace {

using namespace zentova::memory;

int usage() {
  std::cerr << "usage: zentova_memory_probe [--root DIR] [--mount JSON]... mounts | page ID | "
               "write PATH\n";
  return 2;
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
    const std::string text((std::istreambuf_iterator<char>(std::cin)),
                           std::istreambuf_iterator<char>());
    auto lock = workspace->lock_for_writing();
    if (!lock) return report(lock.error());
    auto written = MemoryWorkspace::write_string(*lock, rest[0], text);
    if (!written) return report(written.error());
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return run(args);
}
