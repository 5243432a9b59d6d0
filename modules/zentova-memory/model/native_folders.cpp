#include "modules/zentova-memory/model/native_folders.hpp"

#include <vector>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"

namespace zentova::memory {

Result<NativeFolderPath, MemoryError> normalize_native_folder_path(std::string_view text) {
  std::string unified(text);
  std::replace(unified.begin(), unified.end(), '\\', '/');
  std::vector<std::string> segments;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = unified.find('/', pos);
    const std::string_view piece = std::string_view(unified).substr(
        pos, slash == std::string::npos ? std::string::npos : slash - pos);
    std::string segment = core::trim(piece);
    if (!segment.empty()) segments.push_back(std::move(segment));
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  if (segments.empty()) return fail(MemoryError::invalid_input("Memory folder path is required."));
  const auto section = value_in(kKnowledgeSectionNames, core::ascii_lower(segments.front()));
  if (!section) {
    return fail(
        MemoryError::invalid_input("Memory folder `" + segments.front() +
                                   "` must be under projects, areas, resources, or archives."));
  }
  for (const auto& segment : segments) {
    if (segment == "." || segment == ".." || segment.find('\0') != std::string::npos) {
      return fail(MemoryError::invalid_input("Invalid memory folder segment `" + segment + "`."));
    }
  }
  NativeFolderPath out{*section, std::string(name_of(*section))};
  for (std::size_t i = 1; i < segments.size(); ++i) {
    out.path += '/';
    out.path += segments[i];
  }
  return out;
}

std::optional<std::string> existing_native_folder_path(const WikiPage& page,
                                                       MemoryKnowledgeSection section) {
  if (page.repo_kind != MemoryRepoKind::ZentovaWiki) return std::nullopt;
  const std::size_t slash = page.relative_path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  auto folder = normalize_native_folder_path(page.relative_path.substr(0, slash));
  if (!folder || folder->section != section) return std::nullopt;
  return std::move(folder->path);
}

MemoryFolder memory_folder(const NativeFolderPath& folder) {
  MemoryFolder out;
  out.path = folder.path;
  const std::size_t slash = folder.path.rfind('/');
  if (slash == std::string::npos) {
    out.name = folder.path;
  } else {
    out.name = folder.path.substr(slash + 1);
    out.parent_path = folder.path.substr(0, slash);
  }
  out.writable = true;
  out.knowledge_section = folder.section;
  return out;
}

std::string file_title_slug(std::string_view text) {
  std::string slug = usable_slug(text);
  if (slug.size() > kMaxFileSlugBytes) {
    slug.resize(kMaxFileSlugBytes);  // a slug is ASCII
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  return slug;
}

std::string_view id_last_part(std::string_view id) {
  const std::size_t at = id.rfind("::");
  return at == std::string_view::npos ? id : id.substr(at + 2);
}

std::string file_id_stem(std::string_view page_id) {
  std::string stem = usable_slug(id_last_part(page_id));
  if (stem.size() > 8) stem.resize(8);
  return stem;
}

std::string file_slug_candidate(const std::string& title_slug, const std::string& id_stem,
                                std::size_t i) {
  if (i == 0) return title_slug;
  if (i == 1) return title_slug + "-" + id_stem;
  return title_slug + "-" + id_stem + "-" + std::to_string(i);
}

}  // namespace zentova::memory
