#include "core/fs/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"

namespace zentova::core {

namespace {

enum class ReadEnd { Done, Error, TooLarge };

// Reads `fd` to its end into `out`. Error leaves the cause in errno; TooLarge stops once more
// than `max_bytes` arrived.
ReadEnd read_to_end(int fd, std::string& out, std::size_t max_bytes) {
  char buffer[16384];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ReadEnd::Error;
    }
    if (got == 0) return ReadEnd::Done;
    if (out.size() + static_cast<std::size_t>(got) > max_bytes) return ReadEnd::TooLarge;
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(io_error_text(errno));
  std::string out;
  const ReadEnd end = read_to_end(fd, out, std::numeric_limits<std::size_t>::max());
  const int error = errno;
  ::close(fd);
  if (end != ReadEnd::Done) return tl::unexpected(io_error_text(error));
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

Result<std::string, std::string> read_input_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes) {
  // Non-blocking, so opening a FIFO with no writer does not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(io_error_text(errno));
  auto failure = [fd](std::string cause) {
    ::close(fd);
    return tl::unexpected(std::move(cause));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failure(io_error_text(errno));
  if (S_ISDIR(st.st_mode)) return failure(io_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return failure("not a regular file");
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string limit_text = "larger than " + (max_bytes % kMiB == 0 && max_bytes > 0
                                                       ? std::to_string(max_bytes / kMiB) + " MiB"
                                                       : std::to_string(max_bytes) + " bytes");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return failure(limit_text);
  std::string out;
  // The file may grow while it is read.
  switch (read_to_end(fd, out, max_bytes)) {
    case ReadEnd::Error:
      return failure(io_error_text(errno));
    case ReadEnd::TooLarge:
      return failure(limit_text);
    case ReadEnd::Done:
      break;
  }
  ::close(fd);
  if (!is_valid_utf8(out)) return tl::unexpected(std::string("stream did not contain valid UTF-8"));
  return out;
}

}  // namespace zentova::core
