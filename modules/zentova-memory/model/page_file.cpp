#include "modules/zentova-memory/model/page_file.hpp"

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/frontmatter_yaml.hpp"

namespace zentova::memory {

Result<ParsedPage, MemoryError> parse_frontmatter(const std::filesystem::path& path,
                                                  std::string_view content) {
  constexpr std::string_view kOpen = "---\n";
  constexpr std::string_view kClose = "\n---\n";
  if (content.size() >= kOpen.size() && content.substr(0, kOpen.size()) == kOpen) {
    const std::size_t close = content.find(kClose, kOpen.size());
    if (close != std::string_view::npos) {
      auto frontmatter = read_frontmatter_yaml(content.substr(kOpen.size(), close - kOpen.size()));
      if (!frontmatter) return fail(MemoryError::yaml(path, std::move(frontmatter.error())));
      return ParsedPage{std::move(*frontmatter),
                        std::string(content.substr(close + kClose.size()))};
    }
  }
  return ParsedPage{WikiFrontmatter{}, std::string(content)};
}

namespace {

// The writer escapes a NUL in a quoted scalar, so the record's texts are checked themselves.
bool holds_nul(const core::YamlOut& node) {
  if (node.scalar.find('\0') != std::string::npos) return true;
  for (const auto& item : node.items) {
    if (holds_nul(item)) return true;
  }
  for (const auto& [key, value] : node.members) {
    if (holds_nul(value)) return true;
  }
  return false;
}

}  // namespace

Result<std::string, MemoryError> format_frontmatter(const WikiFrontmatter& frontmatter,
                                                    std::string_view body,
                                                    const std::filesystem::path& path) {
  const core::YamlOut tree = to_yaml(frontmatter);
  const std::string yaml = core::write_yaml(tree);
  std::string text = "---\n";
  text += core::trim_view(yaml);
  text += "\n---\n\n";
  text += core::trim_view(body);
  text += '\n';
  if (holds_nul(tree) || text.find('\0') != std::string::npos) {
    return fail(
        MemoryError::invalid_input("Refusing to write NUL bytes into " + display_path(path)));
  }
  if (text.size() > kMaxPageFileBytes) {
    return fail(MemoryError::invalid_input(
        "Refusing to write " + std::to_string(text.size()) + " bytes into " + display_path(path) +
        ": a page file holds at most " + std::to_string(kMaxPageFileBytes) + " bytes"));
  }
  return text;
}

WikiFrontmatter extract_frontmatter_from_page(const WikiPage& page) {
  WikiFrontmatter f;
  f.id = page.id;
  f.title = page.title;
  f.slug = page.slug;
  f.entity_kind = page.entity_kind;
  f.record_kind = page.record_kind;
  f.horizon = page.horizon;
  f.knowledge_section = page.knowledge_section;
  f.area = page.area;
  f.category = page.category;
  f.importance = page.importance;
  f.source = "zentova_memory";
  f.aliases = page.aliases;
  f.tags = page.tags;
  f.summary = page.summary;
  f.facts = page.facts;
  f.values = page.values;
  for (const auto& relation : page.relations) {
    if (relation.derived) continue;
    MemoryRelation kept = relation;
    kept.target_page_id.reset();
    kept.target_title.reset();
    f.relations.push_back(std::move(kept));
  }
  f.timeline = page.timeline;
  f.ingest = page.ingest;
  f.archived = page.archived;
  f.relevant_at = page.relevant_at;
  f.expires_at = page.expires_at;
  f.created_at = page.created_at;
  f.updated_at = page.updated_at;
  f.access_count = page.access_count;
  return f;
}

}  // namespace zentova::memory
