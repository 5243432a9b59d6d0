#include "desktop/infrastructure/tools/file_access_policy.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <shared_mutex>
#include <system_error>
#include <vector>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"

namespace zentova::infra::tools {
namespace {

namespace fs = std::filesystem;

struct CachedYolo {
  std::chrono::steady_clock::time_point read_at;
  bool yolo = false;
};

std::shared_mutex& cache_mutex() {
  static std::shared_mutex mutex;
  return mutex;
}

std::optional<CachedYolo>& yolo_cache() {
  static std::optional<CachedYolo> cache;
  return cache;
}

bool read_yolo_from_settings() {
  auto stored = AppSettingsRepository().load();
  if (!stored || !*stored || !(*stored)->is_object()) return false;
  auto it = (*stored)->find("toolApprovalMode");
  return it != (*stored)->end() && it->is_string() && it->get<std::string>() == "yolo";
}

std::string os_error_text(const std::error_code& error) {
  return core::io_error_text(error.value());
}

bool exists_following_links(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Components compared one by one, so "/a/bc" is not inside "/a/b".
bool is_within(const fs::path& candidate, const fs::path& folder) {
  auto c = candidate.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
    if (f->empty()) continue;  // a trailing separator
    if (c == candidate.end() || *c != *f) return false;
  }
  return true;
}

fs::path lexically_normal(const fs::path& path) {
  std::vector<fs::path> parts;
  fs::path root = path.root_path();
  for (const auto& part : path.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = root;
  for (const auto& part : parts) out /= part;
  return out;
}

}  // namespace

tl::expected<fs::path, std::string> FileAccessPolicy::canonical_folder() const {
  std::error_code error;
  fs::path canonical = fs::canonical(fs::path(*granted_folder), error);
  if (error) {
    return tl::make_unexpected("Access denied: granted folder '" + *granted_folder +
                               "' could not be resolved: " + os_error_text(error));
  }
  return canonical;
}

tl::expected<fs::path, std::string> FileAccessPolicy::resolve(std::string_view path) const {
  if (!granted_folder || full_access) return fs::path(std::string(path));
  if (core::is_blank(path)) return tl::make_unexpected("Access denied: path is empty");
  auto folder = canonical_folder();
  if (!folder) return tl::make_unexpected(folder.error());

  const fs::path given{std::string(path)};
  const fs::path candidate = given.is_absolute() ? given : *folder / given;

  std::vector<fs::path> missing;
  fs::path current = candidate;
  while (!exists_following_links(current)) {
    if (!current.has_filename() || current.filename() == ".." || !current.has_parent_path() ||
        current.parent_path() == current) {
      break;
    }
    missing.push_back(current.filename());
    current = current.parent_path();
  }
  fs::path result;
  if (exists_following_links(current)) {
    std::error_code error;
    result = fs::canonical(current, error);
    if (error) {
      return tl::make_unexpected("Access denied: could not resolve '" +
                                 core::to_valid_utf8(current.string()) +
                                 "': " + os_error_text(error));
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) result /= *it;
  } else {
    result = lexically_normal(candidate);
  }
  // A missing name ".." or "." kept after a resolved ancestor still has to be normalised
  // before the containment test.
  result = lexically_normal(result);
  if (!is_within(result, *folder)) {
    return tl::make_unexpected(file_operations::outside_folder_message(path, *folder));
  }
  return result;
}

bool full_access_enabled() {
  using namespace std::chrono;
  {
    std::shared_lock lock(cache_mutex());
    const auto& cache = yolo_cache();
    if (cache && steady_clock::now() - cache->read_at < milliseconds(750)) return cache->yolo;
  }
  const bool yolo = read_yolo_from_settings();
  std::unique_lock lock(cache_mutex());
  yolo_cache() = CachedYolo{steady_clock::now(), yolo};
  return yolo;
}

void forget_cached_full_access() {
  std::unique_lock lock(cache_mutex());
  yolo_cache().reset();
}

namespace file_operations {

std::string outside_folder_message(std::string_view path, const fs::path& folder) {
  return "Access denied: '" + std::string(path) + "' is outside the granted folder '" +
         core::to_valid_utf8(folder.string()) +
         "'. Enable Full Access / YOLO mode to allow paths outside the folder.";
}

tl::expected<ResolvedToolPath, domain::tools::ToolOutput> resolve_tool_path(
    const std::optional<std::string>& working_dir, std::string_view path) {
  FileAccessPolicy policy;
  if (working_dir) {
    std::string trimmed = core::trim(*working_dir);
    if (!trimmed.empty()) policy.granted_folder = std::move(trimmed);
  }
  policy.full_access = policy.granted_folder ? full_access_enabled() : false;
  auto resolved = policy.resolve(path);
  if (!resolved) return tl::make_unexpected(domain::tools::ToolOutput::error(resolved.error()));
  ResolvedToolPath out;
  out.text = core::to_valid_utf8(resolved->string());
  out.path = *resolved;
  out.original = std::string(path);
  if (policy.granted_folder && !policy.full_access) {
    auto folder = policy.canonical_folder();
    if (!folder) return tl::make_unexpected(domain::tools::ToolOutput::error(folder.error()));
    out.root = *folder;
    out.relative = resolved->lexically_relative(*folder);
    if (out.relative == ".") out.relative.clear();
  }
  return out;
}

}  // namespace file_operations
}  // namespace zentova::infra::tools
