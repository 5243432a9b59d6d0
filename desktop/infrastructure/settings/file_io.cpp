#include "desktop/infrastructure/settings/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::settings_io {

bool metadata_readable(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(core::io_error_text(errno));
  std::string out;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return tl::unexpected(core::io_error_text(error));
    }
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return out;
}

Result<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (!core::is_valid_utf8(*bytes)) {
    return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return bytes;
}

Result<void, std::string> create_dirs(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return tl::unexpected(core::io_error_text(error.value()));
  return {};
}

Result<void, std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return tl::unexpected(core::io_error_text(errno));
  return {};
}

}  // namespace zentova::infra::settings_io
