#pragma once

// The single error of every memory workspace operation.

#include <filesystem>
#include <string>

namespace zentova::memory {

class MemoryError {
 public:
  enum class Kind { Io, Json, Yaml, InvalidInput, PageNotFound, ReadOnlyMount };

  // `cause` is the underlying error's own text.
  static MemoryError io(const std::filesystem::path& path, std::string cause);
  static MemoryError json(const std::filesystem::path& path, std::string cause);
  static MemoryError yaml(const std::filesystem::path& path, std::string cause);
  static MemoryError invalid_input(std::string message);
  static MemoryError page_not_found(std::string id);
  static MemoryError read_only_mount(std::string mount_id);

  Kind kind() const { return kind_; }
  // The path (Io, Json, Yaml; U+FFFD for invalid UTF-8) or the id / message it carries.
  const std::string& subject() const { return subject_; }
  const std::string& cause() const { return cause_; }
  // "I/O error at <path>: <cause>", "Page not found: <id>", ...
  std::string message() const;

  bool operator==(const MemoryError&) const = default;

 private:
  MemoryError(Kind kind, std::string subject, std::string cause)
      : kind_(kind), subject_(std::move(subject)), cause_(std::move(cause)) {}
  Kind kind_;
  std::string subject_;
  std::string cause_;
};

// A path as shown in messages: invalid UTF-8 sequences become U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace zentova::memory
