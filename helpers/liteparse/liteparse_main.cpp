// zentova-liteparse: the PDF text program of the file tools, on poppler.
//
//   zentova-liteparse parse FILE.pdf [--format text] [--target-pages 1-8] [-q]
//
// Prints the text of the chosen pages (all pages when none are given), pages separated by a
// blank line. Exit 0 on success; 1 when the PDF cannot be read, with the reason on standard
// error; 2 for a wrong command line.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/liteparse/page_ranges.hpp"

namespace {

int usage(const std::string& problem) {
  std::fprintf(stderr,
               "%s\nusage: zentova-liteparse parse FILE.pdf [--format text] "
               "[--target-pages RANGES] [-q]\n",
               problem.c_str());
  return 2;
}

void quiet_poppler(const std::string&, void*) {}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "parse") return usage("expected the command 'parse'");
  std::string file;
  std::string pages_text;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-q" || arg == "--quiet") continue;
    if (arg == "--format" || arg == "--target-pages") {
      if (i + 1 >= args.size()) return usage(std::string(arg) + " needs a value");
      const std::string_view value = args[++i];
      if (arg == "--format" && value != "text") {
        return usage("unsupported format '" + std::string(value) + "'");
      }
      if (arg == "--target-pages") pages_text = std::string(value);
      continue;
    }
    if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return usage("unknown option '" + std::string(arg) + "'");
    }
    if (!file.empty()) return usage("more than one file given");
    file = std::string(arg);
  }
  if (file.empty()) return usage("no PDF file given");

  poppler::set_debug_error_function(quiet_poppler, nullptr);
  std::unique_ptr<poppler::document> document(poppler::document::load_from_file(file));
  if (!document) {
    std::fprintf(stderr, "could not open '%s' as a PDF document\n", file.c_str());
    return 1;
  }
  if (document->is_locked()) {
    std::fprintf(stderr, "'%s' is encrypted and needs a password\n", file.c_str());
    return 1;
  }
  const int page_count = document->pages();
  std::vector<int> pages;
  if (pages_text.empty()) {
    for (int i = 1; i <= page_count; ++i) pages.push_back(i);
  } else {
    auto parsed = zentova::liteparse::parse_page_ranges(pages_text, page_count);
    if (!parsed) return usage(parsed.error());
    pages = std::move(*parsed);
  }
  if (pages.empty()) {
    std::fprintf(stderr, "the document has %d pages; none of '%s' exists\n", page_count,
                 pages_text.c_str());
    return 1;
  }
  std::string out;
  for (int number : pages) {
    std::unique_ptr<poppler::page> page(document->create_page(number - 1));
    if (!page) continue;
    const auto bytes = page->text().to_utf8();
    std::string text(bytes.begin(), bytes.end());
    // Poppler ends a page with a line break and a form feed.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\f' || text.back() == '\r' ||
                             text.back() == ' ')) {
      text.pop_back();
    }
    if (!out.empty()) out += "\n\n";
    out += text;
  }
  out += "\n";
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "could not write the text\n");
    return 1;
  }
  return 0;
}
