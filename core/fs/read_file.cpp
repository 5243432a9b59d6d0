#include "core/fs/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"

namespace zentova::core {

Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(io_error_text(errno));
  std::string out;
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return tl::unexpected(io_error_text(error));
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
  if (!is_valid_utf8(*bytes)) {
    return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  return bytes;
}

}  // namespace zentova::core
