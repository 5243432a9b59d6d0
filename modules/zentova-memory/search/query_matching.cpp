#include "modules/zentova-memory/search/query_matching.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/query_text.hpp"
#include "modules/zentova-memory/model/search_text.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"
#include "modules/zentova-memory/search/text_words.hpp"

namespace zentova::memory {
namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whole-word test for short words, substring from `long_from` bytes.
bool normalized_text_has(std::string_view normalized, std::string_view word) {
  if (word.size() > 3) return contains(normalized, word);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= normalized.size(); ++i) {
    if (i == normalized.size() || normalized[i] == ' ') {
      if (normalized.substr(start, i - start) == word) return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

std::string memory_value_excerpt_for_query(const MemoryValue& value, std::string_view query) {
  for (const auto line : split_body_lines(value.text)) {
    if (contains(core::unicode_lower(line), query))
      return truncate_chars(core::trim_view(line), 220);
  }
  const std::string_view summary = core::trim_view(value.summary);
  return truncate_chars(summary.empty() ? core::trim_view(value.text) : summary, 220);
}

std::string best_excerpt(const WikiPage& page, std::string_view query) {
  const std::string normalized_query = normalize_query_text(query);
  const auto words = query_token_views(normalized_query);
  for (const auto& value : page.values) {
    const std::string text = memory_value_search_text(value);
    if (contains(core::unicode_lower(text), query))
      return memory_value_excerpt_for_query(value, query);
    const std::string normalized = normalize_query_text(text);
    std::size_t matched = 0;
    for (const auto word : words) {
      if (normalized_text_has(normalized, word)) ++matched;
    }
    if (matched >= 2) return memory_value_excerpt_for_query(value, query);
  }
  for (const auto line : split_body_lines(page.body)) {
    if (contains(core::unicode_lower(line), query))
      return truncate_chars(core::trim_view(line), 220);
  }
  return truncate_chars(page.summary, 220);
}

NegationResult negated_query_context_penalty_in(std::string_view text,
                                                const std::vector<std::string>& terms) {
  NegationResult out;
  if (terms.empty()) return out;
  for (const auto& t : terms) {
    if (t.size() < 4 || is_query_stopword(t)) continue;
    // Cheap reject: every phrase holds the term itself.
    if (!contains(text, t)) continue;
    const std::array<std::string, 8> phrases{"no " + t,
                                             "not " + t,
                                             t + " not",
                                             t + " metrics are not",
                                             t + "ing metrics are not",
                                             t + " metrics are not tracked",
                                             t + "ing metrics are not tracked",
                                             t + " tracking intent"};
    if (std::any_of(phrases.begin(), phrases.end(),
                    [&](const std::string& p) { return contains(text, p); })) {
      out.terms.push_back(t);
    }
  }
  std::sort(out.terms.begin(), out.terms.end());
  out.terms.erase(std::unique(out.terms.begin(), out.terms.end()), out.terms.end());
  if (!out.terms.empty())
    out.penalty = std::min(28.0 * static_cast<double>(out.terms.size()), 40.0);
  return out;
}

NegationResult negated_query_context_penalty(const WikiPage& page,
                                             const std::vector<std::string>& terms) {
  if (terms.empty()) return {};
  return negated_query_context_penalty_in(normalize_query_text(searchable_page_text(page)), terms);
}

bool text_field_matches_query(std::string_view field, std::string_view query) {
  if (query.size() >= 5) {
    // An ASCII field lower-cases byte by byte.
    if (std::all_of(field.begin(), field.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      return detail::contains_ascii_folded(field, query);
    return contains(core::unicode_lower(field), query);
  }
  return normalized_word_equals(field, query);
}

bool text_matches_query_token(std::string_view text, std::string_view word) {
  if (word.size() >= 4) return contains(text, word);
  return normalized_word_equals(text, word);
}

bool any_term_matches_query_signal(std::string_view primary, std::string_view secondary,
                                   const std::vector<std::string>& further,
                                   const std::vector<std::string>& words) {
  for (const auto& word : words) {
    if (text_matches_query_token(primary, word) || text_matches_query_token(secondary, word))
      return true;
    for (const auto& text : further) {
      const std::string lower = core::unicode_lower(text);
      if (word.size() <= 3 ? normalized_word_equals(lower, word) : contains(lower, word))
        return true;
    }
  }
  return false;
}

// ---- Relational hits ---------------------------------------------------------------------------

void add_inferred_relational_hit(RelationalHitMap& map, const std::string& page_id,
                                 const MemoryRelation& relation, std::string_view label,
                                 double score) {
  auto [it, inserted] = map.hits.try_emplace(page_id);
  if (inserted) map.order.push_back(page_id);
  it->second.score += score;
  std::string name = relation.relation;
  std::replace(name.begin(), name.end(), '_', ' ');
  std::string detail = "inferred relation via " + name + " -> " +
                       (relation.target_title ? *relation.target_title : relation.target) + " ";
  if (relation.context && !core::is_blank(*relation.context)) detail += *relation.context;
  it->second.signals.push_back(MemorySearchSignal::make(label, truncate_chars(detail, 180), score));
}

namespace {

std::optional<std::chrono::system_clock::time_point> read_bound(const std::string& text) {
  if (auto instant = core::parse_rfc3339(text)) return *instant;
  // A bare date: 00:00:00 UTC of that day.
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  char tail = 0;
  if (text.size() == 10 && std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) == 3 &&
      text[4] == '-' && text[7] == '-') {
    const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m},
                                          std::chrono::day{d}};
    if (ymd.ok()) return std::chrono::sys_days(ymd);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> read_memory_date(const std::string& text) {
  return read_bound(text);
}

bool relation_is_active_for_current_truth(const MemoryRelation& relation,
                                          std::chrono::system_clock::time_point now) {
  if (relation.resolved_at && !core::is_blank(*relation.resolved_at)) return false;
  if (relation.valid_until) {
    if (const auto bound = read_bound(*relation.valid_until); bound && *bound < now) return false;
  }
  if (relation.valid_from) {
    if (const auto bound = read_bound(*relation.valid_from); bound && *bound > now) return false;
  }
  return true;
}

bool relation_is_repair_hint(std::string_view name) {
  std::string cleaned = core::ascii_lower(core::trim_view(name));
  std::replace(cleaned.begin(), cleaned.end(), ' ', '_');
  std::replace(cleaned.begin(), cleaned.end(), '-', '_');
  static constexpr std::array<std::string_view, 6> kNames{
      "updates", "corrects", "resolves", "supersedes", "invalidates", "contradicts"};
  return std::find(kNames.begin(), kNames.end(), cleaned) != kNames.end();
}

}  // namespace zentova::memory
