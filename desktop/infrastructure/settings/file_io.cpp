#include "desktop/infrastructure/settings/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/io_error.hpp"
#include "core/fs/private_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::settings_io {

bool metadata_readable(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<void, std::string> create_dirs(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return tl::unexpected(core::io_error_text(error.value()));
  return {};
}

Result<void, std::string> create_private_dirs(const std::filesystem::path& dir,
                                              const std::filesystem::path& root) {
  return core::create_private_dirs(
      dir, root, [](std::string_view message) { core::Logger().record("WARN", message); });
}

Result<std::string, std::string> read_private_store_file(const std::filesystem::path& path) {
  auto secured = core::tighten_private_file(
      path, [](std::string_view message) { core::Logger().record("WARN", message); });
  if (!secured) return tl::unexpected(std::move(secured.error()));
  return core::read_utf8_file(path);
}

Result<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return tl::unexpected(core::io_error_text(errno));
  return {};
}

}  // namespace zentova::infra::settings_io
