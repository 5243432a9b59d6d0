#pragma once

// Framing of a page file: "---\n", the front matter YAML, "\n---\n", then the Markdown body.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

struct ParsedPage {
  WikiFrontmatter frontmatter;
  std::string body;  // everything after the closing delimiter, unchanged
};

// Splits a page file. A missing or unclosed block is no error: the whole text is the body. A block
// that does not read fails with the Yaml error naming `path`.
Result<ParsedPage, MemoryError> parse_frontmatter(const std::filesystem::path& path,
                                                  std::string_view content);

// The largest page file the store reads or writes.
inline constexpr std::size_t kMaxPageFileBytes = 8 * 1024 * 1024;

// The file text for a front matter and body. Refuses a text holding a NUL character
// ("Refusing to write NUL bytes into <path>") and one larger than kMaxPageFileBytes, which the
// loader would not read back.
Result<std::string, MemoryError> format_frontmatter(const WikiFrontmatter& frontmatter,
                                                    std::string_view body,
                                                    const std::filesystem::path& path);

// The front matter to store when a loaded page is written again: its fallbacks made explicit,
// derived relations dropped and resolved targets cleared.
WikiFrontmatter extract_frontmatter_from_page(const WikiPage& page);

}  // namespace zentova::memory
