#include "desktop/infrastructure/workspace_files/workspace_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/fs/io_error.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::workspace_files {
namespace {

using Fail = tl::unexpected<std::string>;

Result<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(core::io_error_text(errno));
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Fail(core::io_error_text(error));
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return Fail(core::io_error_text(EISDIR));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return Fail(std::string("not a regular file"));
  }
  if (static_cast<std::uint64_t>(info.st_size) > kMaxAgentFileBytes) {
    ::close(fd);
    return Fail("file is too large (" + std::to_string(info.st_size) + " bytes)");
  }
  std::string text;
  std::array<char, 65536> buffer;
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return Fail(core::io_error_text(error));
    }
    if (got == 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
    if (text.size() > kMaxAgentFileBytes) {
      ::close(fd);
      return Fail("file is too large (" + std::to_string(text.size()) + " bytes)");
    }
  }
  ::close(fd);
  if (!core::is_valid_utf8(text)) return Fail(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace

core::OrderedJson AgentFileInfo::to_json() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["content"] = content;
  out["name"] = name;
  out["path"] = path;
  return out;
}

Result<std::optional<AgentFileInfo>, std::string> read_agent_file_info(
    const std::filesystem::path& folder) {
  for (const char* name : {"AGENT.md", "AGENTS.md", "CLAUDE.md"}) {
    const auto path = folder / name;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
    }
    auto text = read_regular_file(path);
    if (!text) return Fail("Failed to read " + std::string(name) + ": " + text.error());
    return AgentFileInfo{name, path.string(), std::move(*text)};
  }
  return std::optional<AgentFileInfo>();
}

}  // namespace zentova::infra::workspace_files
