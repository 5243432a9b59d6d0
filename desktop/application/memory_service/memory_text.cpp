#include "desktop/application/memory_service/memory_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/text/text.hpp"

namespace zentova::app::memory_service {
namespace {

namespace mem = zentova::memory;

constexpr std::string_view kSectionList =
    "projects/project, areas/area, resources/resource/library/reference, or archives/archive";

std::string or_none(const std::vector<std::string>& items) {
  return items.empty() ? std::string("none") : core::join(items, ", ");
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t max) {
  if (core::scalar_count(text) <= max) return std::string(text);
  return core::truncate_scalars(text, max) + "\n\n[Truncated for memory ingest]";
}

std::string truncate_plain_chars(std::string_view text, std::size_t max) {
  return core::truncate_scalars(text, max);
}

namespace {

bool is_title_trim(char32_t c) {
  return c == U'"' || c == U'\'' || core::is_unicode_white_space(c);
}

// Trims, from both ends, every character that is white space or a quote, repeatedly.
std::string trim_title(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) of each character
  std::vector<bool> trimmable;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    trimmable.push_back(is_title_trim(core::decode_utf8_at(text, pos)));
    spans.emplace_back(begin, pos);
  }
  std::size_t first = 0;
  std::size_t last = spans.size();
  while (first < last && trimmable[first]) ++first;
  while (last > first && trimmable[last - 1]) --last;
  if (first == last) return {};
  return std::string(text.substr(spans[first].first, spans[last - 1].second - spans[first].first));
}

std::string drop_trailing(std::string text, std::string_view characters) {
  while (!text.empty() && characters.find(text.back()) != std::string_view::npos) text.pop_back();
  return text;
}

}  // namespace

std::string compact_memory_title(std::string_view text) {
  constexpr std::size_t kMax = 72;
  const std::string title = trim_title(core::join(core::split_white_space(text), " "));
  if (title.empty()) return "Untitled memory";
  if (core::scalar_count(title) <= kMax) return title;
  for (std::string_view separator : {" \u2014 ", " - ", ": ", ". "}) {
    const auto at = title.find(separator);
    if (at == std::string::npos) continue;
    const std::string candidate = drop_trailing(core::trim(title.substr(0, at)), ",.:;");
    const std::size_t length = core::scalar_count(candidate);
    if (length >= 8 && length <= kMax) return candidate;
  }
  std::string filled;
  std::size_t length = 0;
  for (const auto& word : core::split_white_space(title)) {
    const std::size_t next = length + (filled.empty() ? 0 : 1) + core::scalar_count(word);
    if (next > kMax) break;
    if (!filled.empty()) filled += " ";
    filled += word;
    length = next;
  }
  filled = drop_trailing(core::trim(filled), ",.-:;");
  if (!filled.empty()) return filled;
  return drop_trailing(core::trim(core::truncate_scalars(title, kMax)), ",.-:;");
}

std::string default_markdown_body(std::string_view title, std::string_view summary) {
  const std::string t = core::trim(title);
  const std::string s = core::trim(summary);
  if (s.empty()) return "# " + t;
  if (core::ascii_lower(s) == core::ascii_lower(t)) return "# " + t + "\n\n" + s;
  return "# " + t + "\n\n## Summary\n" + s;
}

std::optional<mem::MemoryKnowledgeSection> parse_knowledge_section(std::string_view text) {
  using S = mem::MemoryKnowledgeSection;
  static constexpr std::array<std::pair<std::string_view, S>, 13> table{{
      {"project", S::Projects},
      {"projects", S::Projects},
      {"area", S::Areas},
      {"areas", S::Areas},
      {"resource", S::Resources},
      {"resources", S::Resources},
      {"library", S::Resources},
      {"libraries", S::Resources},
      {"reference", S::Resources},
      {"references", S::Resources},
      {"archive", S::Archives},
      {"archives", S::Archives},
      {"archived", S::Archives},
  }};
  std::string word = core::ascii_lower(core::trim(text));
  std::replace(word.begin(), word.end(), ' ', '_');
  std::replace(word.begin(), word.end(), '-', '_');
  for (const auto& [name, section] : table) {
    if (name == word) return section;
  }
  return std::nullopt;
}

Result<std::optional<mem::MemoryKnowledgeSection>, std::string> parse_tool_knowledge_section(
    const core::Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<mem::MemoryKnowledgeSection>();
  if (!value->is_string()) {
    return tl::unexpected(
        fmt::format("knowledge_section must be a string with one of: {}", kSectionList));
  }
  const std::string text = value->get<std::string>();
  if (auto section = parse_knowledge_section(text)) return section;
  return tl::unexpected(
      fmt::format("Invalid knowledge_section '{}'. Expected one of: {}.", text, kSectionList));
}

Result<std::string, std::string> normalize_tool_folder_path(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    std::string segment = core::trim(std::string_view(text).substr(start, end - start));
    if (!segment.empty()) segments.push_back(std::move(segment));
    start = end + 1;
  }
  if (segments.empty()) return tl::unexpected(std::string("Memory folder path is required."));
  const auto section = parse_knowledge_section(segments.front());
  if (!section) {
    return tl::unexpected(
        fmt::format("Memory folder `{}` must be under projects, areas, resources, or archives.",
                    segments.front()));
  }
  for (const auto& segment : segments) {
    if (segment == "." || segment == ".." || segment.find('\0') != std::string::npos)
      return tl::unexpected(fmt::format("Invalid memory folder segment `{}`.", segment));
  }
  std::string out(mem::name_of(*section));
  for (std::size_t i = 1; i < segments.size(); ++i) out += "/" + segments[i];
  return out;
}

Result<std::optional<std::string>, std::string> tool_folder_path(const core::Json& input) {
  if (!input.is_object()) return std::optional<std::string>();
  auto it = input.find("folderPath");
  if (it == input.end()) it = input.find("folder_path");
  if (it == input.end() || !it->is_string()) return std::optional<std::string>();
  const std::string trimmed = core::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::optional<std::string>();
  auto normalized = normalize_tool_folder_path(trimmed);
  if (!normalized) return tl::unexpected(std::move(normalized.error()));
  return std::optional<std::string>(std::move(*normalized));
}

std::string recall_query_with_context(std::string_view query, const core::Json& input) {
  std::vector<std::string> lines{core::trim(query)};
  if (input.is_object()) {
    for (const char* key : {"area", "category", "kind", "parent_id", "importance"}) {
      const auto it = input.find(key);
      if (it == input.end() || !it->is_string()) continue;
      const std::string value = core::trim(it->get_ref<const std::string&>());
      if (!value.empty()) lines.push_back(std::string(key) + ": " + value);
    }
    if (const auto tags = input.find("tags"); tags != input.end() && tags->is_array()) {
      std::vector<std::string> items;
      for (const auto& tag : *tags)
        if (tag.is_string()) items.push_back(tag.get<std::string>());
      if (!items.empty()) lines.push_back("tags: " + core::join(items, ", "));
    }
  }
  if (auto folder = tool_folder_path(input); folder && *folder) {
    lines.push_back("folderPath: " + **folder);
  }
  return core::join(lines, "\n");
}

std::string_view section_display(mem::MemoryKnowledgeSection section) {
  switch (section) {
    case mem::MemoryKnowledgeSection::Projects:
      return "Projects";
    case mem::MemoryKnowledgeSection::Areas:
      return "Areas";
    case mem::MemoryKnowledgeSection::Resources:
      return "Resources";
    case mem::MemoryKnowledgeSection::Archives:
      return "Archives";
  }
  return "Resources";
}

std::string_view entity_kind_display(mem::MemoryEntityKind kind) {
  static constexpr std::array<std::string_view, 13> names{
      "Person",     "Place",    "Organization", "Project", "Meeting", "Event", "Product",
      "HealthArea", "BodyArea", "Preference",   "Goal",    "Concept", "Note"};
  const auto index = static_cast<std::size_t>(kind);
  return index < names.size() ? names[index] : "Note";
}

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

std::string format_memory_search_resource(std::string_view query,
                                          const std::vector<mem::MemorySearchResult>& results) {
  const auto mode = mem::classify_search_mode(results) == mem::SearchMode::Hybrid
                        ? "hybrid lexical + local embeddings"
                        : "lexical scorer (local embeddings unavailable or no semantic hit)";
  std::string out = fmt::format("Memory recall mode: {}\nQuery: {}\nFound {} memories:\n\n", mode,
                                query, results.size());
  std::size_t number = 0;
  for (const auto& result : results) {
    const auto& page = result.page;
    std::vector<std::string> signals;
    for (const auto& signal : result.signals) {
      signals.push_back(signal.label + " +" + one_decimal(signal.score) + ": " + signal.detail);
    }
    out += fmt::format("{}. {} ({})\n", ++number, page.title, page.id);
    out += "   Score: " + one_decimal(result.score) + "\n";
    out += fmt::format("   Section: {}, Type: {}, Area: {}, Category: {}\n",
                       section_display(page.knowledge_section),
                       entity_kind_display(page.entity_kind), page.area, page.category);
    out += "   Path: " + page.relative_path + "\n";
    out += "   Tags: " + or_none(page.tags) + "\n";
    out += "   Aliases: " + or_none(page.aliases) + "\n";
    out += "   Matched on: " + or_none(result.matched_on) + "\n";
    out +=
        "   Signals: " + (signals.empty() ? std::string("none") : core::join(signals, "; ")) + "\n";
    if (auto summary = core::trim(page.summary); !summary.empty())
      out += "   Summary: " + summary + "\n";
    if (auto excerpt = core::trim(result.excerpt); !excerpt.empty())
      out += "   Excerpt: " + excerpt + "\n";
    out += "\n";
  }
  return out;
}

}  // namespace zentova::app::memory_service
