#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"

namespace zentova::core {

// The user's private data lives in folders with mode 0700 and files with mode 0600.

// Told about each existing path whose mode was tightened (callers log it at WARN).
using TightenedFn = std::function<void(std::string_view message)>;

// Creates `dir` and its missing parents with mode 0700. Existing folders from `root` down to
// `dir` (both included; `root` must be `dir` or one of its parents) that belong to the user are
// tightened to 0700; one that belongs to someone else, or is not a folder, is refused. Folders
// above `root` are left as they are. Errors are the operating system's texts or the refusal.
Result<void, std::string> create_private_dirs(const std::filesystem::path& dir,
                                              const std::filesystem::path& root,
                                              const TightenedFn& tightened = nullptr);

// Makes sure `file` exists (created empty when missing, never through a symlink) with mode
// 0600: a file of the user's with a looser mode is tightened; someone else's file, a symlink,
// a file with more than one link or anything but a regular file is refused.
Result<void, std::string> create_private_file(const std::filesystem::path& file,
                                              const TightenedFn& tightened = nullptr);

// Tightens `file` to 0600 when it exists and belongs to the user; someone else's file is
// refused; a missing file or a symlink is left as it is.
Result<void, std::string> tighten_private_file(const std::filesystem::path& file,
                                               const TightenedFn& tightened = nullptr);

// create_private_file for an SQLite database, and tighten_private_file for its "-wal", "-shm"
// and "-journal" companions. SQLite gives the companions it creates the database file's mode.
Result<void, std::string> create_private_database_file(const std::filesystem::path& file,
                                                       const TightenedFn& tightened = nullptr);

}  // namespace zentova::core
