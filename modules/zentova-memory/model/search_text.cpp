#include "modules/zentova-memory/model/search_text.hpp"

#include <algorithm>

#include "core/text/text.hpp"

namespace zentova::memory {
namespace {

void join_into(std::string& out, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
}

template <class T, class F>
void join_mapped(std::string& out, const std::vector<T>& items, F&& render) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    render(out, items[i]);
  }
}

void append_optional(std::string& out, const std::optional<std::string>& text) {
  if (text) out += *text;
}

void append_value_search_text(std::string& out, const MemoryValue& value) {
  out += value.key;
  out += ' ';
  out += value.summary;
  out += ' ';
  out += value.text;
}

void append_relation_search_text(std::string& out, const MemoryRelation& r) {
  out += r.relation;
  out += ' ';
  out += r.target;
  for (const auto* part : {&r.target_title, &r.context, &r.polarity, &r.strength, &r.valid_from,
                           &r.valid_until, &r.resolved_at, &r.evidence, &r.source}) {
    out += ' ';
    append_optional(out, *part);
  }
  out += " confidence ";
  if (r.confidence) out += std::to_string(*r.confidence);
  out += " source confidence ";
  if (r.source_confidence) out += std::to_string(*r.source_confidence);
  out += " user correction ";
  out += r.user_correction ? "true" : "false";
  out += " derived inference ";
  out += r.derived_inference ? "true" : "false";
}

}  // namespace

std::string memory_value_search_text(const MemoryValue& value) {
  std::string out;
  append_value_search_text(out, value);
  return out;
}

std::string memory_relation_search_text(const MemoryRelation& r) {
  std::string out;
  append_relation_search_text(out, r);
  return out;
}

std::string searchable_page_text(const WikiPage& page) {
  std::string out;
  out.reserve(page.title.size() + page.summary.size() + page.body.size() + 1024);
  out += page.title;
  out += '\n';
  out += page.summary;
  out += '\n';
  out += page.body;
  out += '\n';
  out += page.area;
  out += '\n';
  out += page.category;
  out += '\n';
  join_into(out, page.tags);
  out += '\n';
  join_into(out, page.aliases);
  out += '\n';
  join_mapped(out, page.facts, [](std::string& o, const MemoryFact& f) {
    o += f.label;
    o += ' ';
    o += f.value;
  });
  out += '\n';
  join_mapped(out, page.values, append_value_search_text);
  out += '\n';
  join_mapped(out, page.relations, append_relation_search_text);
  out += '\n';
  join_mapped(out, page.timeline, [](std::string& o, const TimelineEntry& t) { o += t.summary; });
  out += '\n';
  if (page.ingest) join_into(out, page.ingest->semantic_terms);
  // ASCII text is lower-cased where it stands.
  if (std::all_of(out.begin(), out.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return core::unicode_lower(out);
}

void push_entity_term(std::vector<std::string>& terms, std::string_view candidate) {
  std::string term = core::unicode_lower(core::trim_view(candidate));
  if (term.size() < 3) return;
  if (std::find(terms.begin(), terms.end(), term) != terms.end()) return;
  terms.push_back(std::move(term));
}

std::vector<std::string> entity_terms(const WikiPage& page) {
  std::vector<std::string> terms;
  push_entity_term(terms, page.title);
  std::string slug = page.slug;
  std::replace(slug.begin(), slug.end(), '-', ' ');
  push_entity_term(terms, slug);
  for (const auto& alias : page.aliases) push_entity_term(terms, alias);
  return terms;
}

}  // namespace zentova::memory
