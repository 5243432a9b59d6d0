#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "desktop/domain/tools/tool_definition.hpp"

// Which paths the file tools may touch: unless Full Access is on, a path must resolve (links
// followed) to the conversation's folder or below it.
namespace zentova::infra::tools {

struct FileAccessPolicy {
  std::optional<std::string> granted_folder;  // trimmed working directory, absent when blank
  bool full_access = false;

  // The path to act on, or a refusal ("Access denied: ...").
  tl::expected<std::filesystem::path, std::string> resolve(std::string_view path) const;
  // The canonical granted folder, or the "could not be resolved" refusal.
  tl::expected<std::filesystem::path, std::string> canonical_folder() const;
};

// A resolved tool path. In the restricted mode `root` is the canonical granted folder and
// `relative` the part below it, so the file is opened from the folder's descriptor and a link
// planted after resolving cannot lead outside.
struct ResolvedToolPath {
  std::string text;  // the path to report (invalid UTF-8 replaced)
  std::filesystem::path path;
  std::optional<std::filesystem::path> root;
  std::filesystem::path relative;
  std::string original;  // the path as the model passed it
};

// Whether tool approvals run in Full Access ("yolo"), read from the settings at most every
// 750 ms.
bool full_access_enabled();
// Drops the cached flag, so the next call reads the settings again.
void forget_cached_full_access();

namespace file_operations {

// The policy for this call applied to `path`; a refusal comes back as a failed output.
tl::expected<ResolvedToolPath, domain::tools::ToolOutput> resolve_tool_path(
    const std::optional<std::string>& working_dir, std::string_view path);

// "Access denied: '{path}' is outside the granted folder '{folder}'. Enable Full Access / YOLO
// mode to allow paths outside the folder."
std::string outside_folder_message(std::string_view path, const std::filesystem::path& folder);

}  // namespace file_operations
}  // namespace zentova::infra::tools
