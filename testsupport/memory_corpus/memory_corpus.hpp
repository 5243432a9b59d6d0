#pragma once

// Seeded memory workspaces for search tests and benchmarks: Markdown pages with headings, lists,
// wiki and Markdown links and a full front matter (values, facts, relations by title and by id,
// timelines, tags, aliases; some archived pages, some non-ASCII names, negation lines), body
// words drawn from a Zipfian vocabulary with inflections; and queries in classes with the pages
// planted to answer them.

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace zentova::testsupport {

struct MemoryCorpusOptions {
  std::size_t pages = 500;
  std::uint64_t seed = 1;
  std::size_t body_bytes = 2400;  // about 3 KB a page with its front matter
  // Adds about 80 reader questions (classes "reader_count", "reader_order", "reader_current",
  // "reader_duration", "reader_when", "reader_weekday", "reader_list", "reader_recommend"), each
  // answered by 2-6 pages with dated values, timelines or relations beside a lexically stronger
  // decoy; their pages replace filler pages (pages no other query is about), new pages are added
  // only once the filler runs out. Off by default so the other classes' figures stay comparable.
  bool reader_questions = false;
};

struct MemoryCorpusQuery {
  std::string kind;  // title, fact, pair, rare, common, short, relation, paste, non_ascii, no_hit
  std::string query;
  std::vector<std::string> planted;  // ids of the pages that answer it
  // Reader questions only: for each planted page, a line its file holds (the dated fact it was
  // planted with), in the order of `planted`.
  std::vector<std::string> planted_facts;
};

struct MemoryCorpusPage {
  std::string id;
  std::string title;
  std::filesystem::path path;
  bool person = false;
};

struct MemoryCorpus {
  std::filesystem::path root;  // the workspace root; pages under root/wiki
  std::vector<MemoryCorpusPage> pages;
  std::vector<MemoryCorpusQuery> queries;
  std::uint64_t bytes = 0;  // bytes of the page files
  std::uint64_t next_serial = 0;
};

// Writes the pages under `root`/wiki (created as needed) and returns them with their queries.
MemoryCorpus generate_memory_corpus(const std::filesystem::path& root,
                                    const MemoryCorpusOptions& options);

// One random change through the file system: a page's body or title rewritten in place, a page
// added, removed, archived, or given a broken front matter. Returns what it did.
std::string apply_random_memory_edit(MemoryCorpus& corpus, std::mt19937_64& rng);

// The reader passes' small wiki, written into the folder `notes` (created as needed): five dated
// hiking trips ("trip-1".."trip-5") beside a boots review ("boots-review") that is lexically
// stronger than most of them, and three dated job pages ("job-acme", "job-birch", "job-cobalt").
void write_trips_and_jobs_wiki(const std::filesystem::path& notes);

// The queries as a JSON array of {"kind", "query", "planted"}.
std::string memory_corpus_queries_json(const MemoryCorpus& corpus);

}  // namespace zentova::testsupport
