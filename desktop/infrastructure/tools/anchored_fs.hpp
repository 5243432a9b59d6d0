#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <utility>

#include "desktop/infrastructure/tools/file_access_policy.hpp"

// File access for the file tools. In the restricted mode every open starts from a descriptor
// of the granted folder and refuses any link or escape on the way (openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so what was checked is what gets opened.
namespace zentova::infra::tools::anchored {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// A failure: the errno, and whether it came from a link or an escape below the folder.
struct OpenError {
  int error_number = 0;
  bool escaped = false;
};

tl::expected<Fd, OpenError> open_file(const ResolvedToolPath& path, int flags);
tl::expected<Fd, OpenError> open_directory(const ResolvedToolPath& path);

// Creates the missing parent folders (mode 0777 before the umask) and replaces the file's
// content through a temporary sibling and a rename; an existing file keeps its mode. With Full
// Access a final link has its target replaced.
tl::expected<void, OpenError> write_file_atomically(const ResolvedToolPath& path,
                                                    std::string_view bytes);

// The message for a failure: the outside-folder refusal for an escape, else the OS error text.
std::string describe(const ResolvedToolPath& path, const OpenError& error);

}  // namespace zentova::infra::tools::anchored
