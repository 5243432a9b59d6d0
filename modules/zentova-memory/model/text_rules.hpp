#pragma once

// Pure text and value rules of the memory store: cutters, headings and summaries of Markdown
// bodies, slugs, importance, horizons, canonical page values, body excerpts, the context window
// around a mention, and the links of a page body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

// The first `max_chars` characters, then "..." when the text was longer.
std::string truncate_chars(std::string_view text, std::size_t max_chars);
// White-space runs collapsed to one blank, then cut to at most `max_chars` characters.
std::string compact_text(std::string_view text, std::size_t max_chars);
// The first "# " heading of the body, trimmed, when not empty.
std::optional<std::string> first_heading(std::string_view body);
// The first trimmed line that is neither blank nor a heading, else "No summary available.".
std::string summarize_body(std::string_view body);
std::string slugify(std::string_view text);
std::string usable_slug(std::string_view text);
std::optional<std::string> normalize_nonempty(std::string_view text);
std::optional<std::string> normalize_nonempty_preserve_case(std::string_view text);
std::string normalize_importance(std::string_view text);
MemoryHorizon derive_memory_horizon(MemoryEntityKind kind, std::string_view hint);

std::string memory_value_key(std::string_view fallback, std::string_view preferred,
                             std::uint32_t ordinal);
std::optional<MemoryValue> normalize_memory_value(std::string_view page_id,
                                                  std::string_view page_title, MemoryValue value,
                                                  std::uint32_t ordinal,
                                                  const std::optional<std::string>& source,
                                                  std::string_view created_at,
                                                  std::string_view updated_at);
std::vector<MemoryValue> canonical_memory_values(
    std::string_view page_id, std::string_view page_title, std::string_view page_summary,
    std::string_view body, std::vector<MemoryValue> values,
    const std::optional<std::string>& source, std::string_view created_at,
    std::string_view updated_at);

// The first two content lines of the body (headings and blank lines skipped), joined with a blank
// and cut to 220 characters; empty when there are none.
std::string best_body_excerpt(std::string_view body);

// The text around bytes [start, end): up to 101 characters before and 100 after, line feeds made
// blanks, trimmed.
std::string context_window(std::string_view text, std::size_t start, std::size_t end);

// Relations for the "[[...]]" wiki links and then the Markdown links of a body, in body order.
std::vector<MemoryRelation> body_link_relations(std::string_view body);

// Lines split at line feeds, one carriage return dropped from each line's end, no empty last line
// after a final line feed.
std::vector<std::string_view> split_body_lines(std::string_view text);

}  // namespace zentova::memory
