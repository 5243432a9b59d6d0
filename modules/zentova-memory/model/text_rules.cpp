#include "modules/zentova-memory/model/text_rules.hpp"

#include <algorithm>

#include "core/text/text.hpp"

namespace zentova::memory {
namespace {

std::string pad4(std::uint32_t n) {
  std::string digits = std::to_string(n);
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return digits;
}

// Byte offset after `count` characters of `text` (or its end).
std::size_t offset_after_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) core::decode_utf8_at(text, pos);
  return pos;
}

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::vector<std::string_view> split_body_lines(std::string_view text) {
  return core::split_lines(text);
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
  const std::size_t cut = offset_after_chars(text, max_chars);
  if (cut >= text.size()) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

std::string compact_text(std::string_view text, std::size_t max_chars) {
  std::string joined;
  std::size_t pos = 0;
  bool pending_blank = false;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = core::decode_utf8_at(text, pos);
    if (core::is_unicode_white_space(c)) {
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(' ');
    pending_blank = false;
    joined.append(text.substr(start, pos - start));
  }
  if (core::scalar_count(joined) <= max_chars) return joined;
  const std::size_t keep = max_chars >= 3 ? max_chars - 3 : 0;
  return joined.substr(0, offset_after_chars(joined, keep)) + "...";
}

std::optional<std::string> first_heading(std::string_view body) {
  for (const std::string_view line : split_body_lines(body)) {
    if (line.size() >= 2 && line[0] == '#' && line[1] == ' ') {
      std::string rest = core::trim(line.substr(2));
      if (!rest.empty()) return rest;
    }
  }
  return std::nullopt;
}

std::string summarize_body(std::string_view body) {
  for (const std::string_view line : split_body_lines(body)) {
    const std::string_view trimmed = core::trim_view(line);
    if (!trimmed.empty() && trimmed.front() != '#') return std::string(trimmed);
  }
  return "No summary available.";
}

std::string slugify(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = core::decode_utf8_at(text, pos);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(static_cast<char>(c));
    } else if (out.empty() || out.back() != '-') {
      out.push_back('-');
    }
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

std::string usable_slug(std::string_view text) {
  std::string slug = slugify(text);
  return slug.empty() ? "memory" : slug;
}

std::optional<std::string> normalize_nonempty(std::string_view text) {
  const std::string_view trimmed = core::trim_view(text);
  if (trimmed.empty()) return std::nullopt;
  return core::unicode_lower(trimmed);
}

std::optional<std::string> normalize_nonempty_preserve_case(std::string_view text) {
  const std::string_view trimmed = core::trim_view(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string normalize_importance(std::string_view text) {
  const std::string lower = core::unicode_lower(text);
  if (lower == "low" || lower == "high" || lower == "critical") return lower;
  return "medium";
}

MemoryHorizon derive_memory_horizon(MemoryEntityKind kind, std::string_view hint) {
  std::string h = core::unicode_lower(core::trim_view(hint));
  std::replace(h.begin(), h.end(), ' ', '_');
  std::replace(h.begin(), h.end(), '-', '_');
  if (h == "week" || h == "weekly") return MemoryHorizon::Weekly;
  if (h == "goal" || h == "goals") return MemoryHorizon::Goal;
  if (h == "daily" || h == "short_term" || h == "day_to_day") return MemoryHorizon::ShortTerm;
  return kind == MemoryEntityKind::Goal ? MemoryHorizon::Goal : MemoryHorizon::LongTerm;
}

std::string memory_value_key(std::string_view fallback, std::string_view preferred,
                             std::uint32_t ordinal) {
  std::string slug = core::is_blank(preferred) ? slugify(fallback) : slugify(preferred);
  if (slug.empty()) return "value-" + pad4(ordinal);
  return slug;
}

std::optional<MemoryValue> normalize_memory_value(std::string_view page_id,
                                                  std::string_view page_title, MemoryValue value,
                                                  std::uint32_t ordinal,
                                                  const std::optional<std::string>& source,
                                                  std::string_view created_at,
                                                  std::string_view updated_at) {
  value.text = core::trim(value.text);
  value.summary = core::trim(value.summary);
  if (value.text.empty() && value.summary.empty()) return std::nullopt;
  if (value.text.empty()) value.text = value.summary;
  if (value.summary.empty()) value.summary = summarize_body(value.text);
  if (!core::is_blank(value.key)) {
    value.key = slugify(value.key);
  } else {
    value.key = memory_value_key(page_title, value.summary, ordinal);
  }
  if (core::is_blank(value.id)) value.id = std::string(page_id) + "::value-" + pad4(ordinal);
  if (value.ordinal == 0) value.ordinal = ordinal;
  if (!value.source) value.source = source;
  if (!value.created_at) value.created_at = std::string(created_at);
  if (!value.updated_at) value.updated_at = std::string(updated_at);
  return value;
}

std::vector<MemoryValue> canonical_memory_values(
    std::string_view page_id, std::string_view page_title, std::string_view page_summary,
    std::string_view body, std::vector<MemoryValue> values,
    const std::optional<std::string>& source, std::string_view created_at,
    std::string_view updated_at) {
  std::vector<MemoryValue> out;
  std::uint32_t number = 0;
  for (auto& value : values) {
    ++number;
    auto normalized = normalize_memory_value(page_id, page_title, std::move(value), number, source,
                                             created_at, updated_at);
    if (normalized) out.push_back(std::move(*normalized));
  }
  if (!out.empty()) {
    std::stable_sort(out.begin(), out.end(), [](const MemoryValue& a, const MemoryValue& b) {
      if (a.ordinal != b.ordinal) return a.ordinal < b.ordinal;
      if (a.key != b.key) return a.key < b.key;
      return a.id < b.id;
    });
    return out;
  }
  MemoryValue page;
  const std::string trimmed_body = core::trim(body);
  const std::string trimmed_summary = core::trim(page_summary);
  page.text = !trimmed_body.empty() ? trimmed_body : trimmed_summary;
  page.summary = !trimmed_summary.empty() ? trimmed_summary : summarize_body(page.text);
  page.key = memory_value_key(page_title, page.summary, 1);
  page.id = std::string(page_id) + "::value-0001";
  page.kind = MemoryValueKind::Episode;
  page.ordinal = 1;
  page.source = source;
  page.created_at = std::string(created_at);
  page.updated_at = std::string(updated_at);
  out.push_back(std::move(page));
  return out;
}

std::string best_body_excerpt(std::string_view body) {
  std::vector<std::string_view> kept;
  for (const std::string_view line : split_body_lines(body)) {
    const std::string_view trimmed = core::trim_view(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    kept.push_back(trimmed);
    if (kept.size() == 2) break;
  }
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) joined.push_back(' ');
    joined.append(kept[i]);
  }
  return truncate_chars(joined, 220);
}

std::string context_window(std::string_view text, std::size_t start, std::size_t end) {
  start = std::min(start, text.size());
  end = std::clamp(end, start, text.size());
  std::size_t from = start;
  for (int stepped = 0; stepped < 101 && from > 0; ++stepped) {
    --from;
    while (from > 0 && is_continuation(static_cast<unsigned char>(text[from]))) --from;
  }
  std::size_t to = end;
  for (int stepped = 0; stepped < 100 && to < text.size(); ++stepped)
    core::decode_utf8_at(text, to);
  std::string window(text.substr(from, to - from));
  std::replace(window.begin(), window.end(), '\n', ' ');
  return core::trim(window);
}

namespace {

MemoryRelation derived_reference(std::string target, std::optional<std::string> title,
                                 std::string context) {
  MemoryRelation r;
  r.relation = "references";
  r.target = std::move(target);
  r.target_title = std::move(title);
  r.derived = true;
  r.context = std::move(context);
  return r;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<MemoryRelation> body_link_relations(std::string_view body) {
  std::vector<MemoryRelation> out;
  // Wiki links.
  for (std::size_t pos = 0;;) {
    const std::size_t open = body.find("[[", pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = body.find("]]", open + 2);
    if (close == std::string_view::npos) break;
    std::string text = core::trim(body.substr(open + 2, close - open - 2));
    if (!text.empty()) {
      out.push_back(derived_reference(text, text, context_window(body, open, close + 2)));
    }
    pos = close + 2;
  }
  // Markdown links.
  for (std::size_t cursor = 0;;) {
    const std::size_t open = body.find('[', cursor);
    if (open == std::string_view::npos) break;
    if (open + 1 < body.size() && body[open + 1] == '[') {
      cursor = open + 2;
      continue;
    }
    const std::size_t close = body.find(']', open + 1);
    if (close == std::string_view::npos) break;
    if (close + 1 >= body.size() || body[close + 1] != '(') {
      cursor = close + 1;
      continue;
    }
    const std::size_t paren = body.find(')', close + 2);
    if (paren == std::string_view::npos) break;
    std::string label = core::trim(body.substr(open + 1, close - open - 1));
    std::string_view raw = core::trim_view(body.substr(close + 2, paren - close - 2));
    if (const auto hash = raw.find('#'); hash != std::string_view::npos) raw = raw.substr(0, hash);
    if (const auto query = raw.find('?'); query != std::string_view::npos)
      raw = raw.substr(0, query);
    std::string target = core::trim(raw);
    while (ends_with(target, ".md")) target.resize(target.size() - 3);
    const bool skip = target.empty() || target.find("://") != std::string::npos ||
                      target.rfind("mailto:", 0) == 0 || target.front() == '#';
    if (!skip) {
      std::replace(target.begin(), target.end(), '\\', '/');
      while (target.rfind("../", 0) == 0) target.erase(0, 3);
      std::optional<std::string> title;
      if (!label.empty()) title = std::move(label);
      out.push_back(derived_reference(std::move(target), std::move(title),
                                      context_window(body, open, paren + 1)));
    }
    cursor = paren + 1;
  }
  return out;
}

}  // namespace zentova::memory
