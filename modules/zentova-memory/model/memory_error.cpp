#include "modules/zentova-memory/model/memory_error.hpp"

#include "core/text/text.hpp"

namespace zentova::memory {

std::string display_path(const std::filesystem::path& path) {
  return core::to_valid_utf8(path.native());
}

MemoryError MemoryError::io(const std::filesystem::path& path, std::string cause) {
  return {Kind::Io, display_path(path), std::move(cause)};
}
MemoryError MemoryError::json(const std::filesystem::path& path, std::string cause) {
  return {Kind::Json, display_path(path), std::move(cause)};
}
MemoryError MemoryError::yaml(const std::filesystem::path& path, std::string cause) {
  return {Kind::Yaml, display_path(path), std::move(cause)};
}
MemoryError MemoryError::invalid_input(std::string message) {
  return {Kind::InvalidInput, std::move(message), {}};
}
MemoryError MemoryError::page_not_found(std::string id) {
  return {Kind::PageNotFound, std::move(id), {}};
}
MemoryError MemoryError::read_only_mount(std::string mount_id) {
  return {Kind::ReadOnlyMount, std::move(mount_id), {}};
}

std::string MemoryError::message() const {
  switch (kind_) {
    case Kind::Io:
      return "I/O error at " + subject_ + ": " + cause_;
    case Kind::Json:
      return "Failed to parse JSON at " + subject_ + ": " + cause_;
    case Kind::Yaml:
      return "Failed to parse YAML frontmatter at " + subject_ + ": " + cause_;
    case Kind::InvalidInput:
      return "Invalid input: " + subject_;
    case Kind::PageNotFound:
      return "Page not found: " + subject_;
    case Kind::ReadOnlyMount:
      return "Mount `" + subject_ + "` is read-only";
  }
  return subject_;
}

}  // namespace zentova::memory
