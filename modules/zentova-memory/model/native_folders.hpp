#pragma once

// Folder paths of the native wiki: every page folder lies in one of the four section folders
// ("projects", "areas", "resources", "archives"), e.g. "projects/Client Work/2024".

#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

struct NativeFolderPath {
  MemoryKnowledgeSection section = MemoryKnowledgeSection::Resources;
  std::string path;  // section name in lower case, then the trimmed segments
  bool operator==(const NativeFolderPath&) const = default;
};

// "\" read as "/", segments trimmed, blank ones dropped; the first must name a section and no
// segment may be ".", ".." or hold a NUL. Errors are InvalidInput.
Result<NativeFolderPath, MemoryError> normalize_native_folder_path(std::string_view text);

// The folder of a native page's file when it normalises and lies in `section`.
std::optional<std::string> existing_native_folder_path(const WikiPage& page,
                                                       MemoryKnowledgeSection section);

struct MemoryFolder {
  std::string path;
  std::string name;
  std::optional<std::string> parent_path;
  bool writable = true;
  MemoryKnowledgeSection knowledge_section = MemoryKnowledgeSection::Resources;
  bool operator==(const MemoryFolder&) const = default;
};
MemoryFolder memory_folder(const NativeFolderPath& folder);

// The longest title slug a file name carries: with the id stem, the counter and the temporary
// suffix of an atomic write the name stays far below the 255-byte limit of a file name.
inline constexpr std::size_t kMaxFileSlugBytes = 120;
// `usable_slug` of the text, cut to kMaxFileSlugBytes without a trailing "-".
std::string file_title_slug(std::string_view text);
// The first 8 characters of the usable slug of the id's last "::" part.
std::string file_id_stem(std::string_view page_id);
// Candidate i of a page's file slug: the title slug, then with the id stem, then numbered.
std::string file_slug_candidate(const std::string& title_slug, const std::string& id_stem,
                                std::size_t i);

// The part of an id after its last "::" (the whole id without one).
std::string_view id_last_part(std::string_view id);

}  // namespace zentova::memory
