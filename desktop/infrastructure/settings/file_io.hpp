#pragma once

#include <filesystem>
#include <string>

#include "core/error/domain_error.hpp"

// Small file helpers of the settings stores. Causes read like the operating system's texts,
// "No such file or directory (os error 2)".
namespace zentova::infra::settings_io {

// Whether the metadata of the path can be read (following links): the stores' "the file
// exists" test; any failure counts as absent.
bool metadata_readable(const std::filesystem::path& path);

// create_directories with the cause of a failure.
Result<void, std::string> create_dirs(const std::filesystem::path& path);

// Creates the private folder `dir` (0700, see core::create_private_dirs): existing folders from
// `root` down to it are tightened (a WARN record names each) or, when someone else's, refused.
Result<void, std::string> create_private_dirs(const std::filesystem::path& dir,
                                              const std::filesystem::path& root);

// Reads a private store file as UTF-8 text: one of the user's with a loose mode is tightened
// to 0600 first (a WARN record names it); someone else's file is refused.
Result<std::string, std::string> read_private_store_file(const std::filesystem::path& path);

// Removes one file (not a folder), with the cause of a failure.
Result<void, std::string> remove_file(const std::filesystem::path& path);

}  // namespace zentova::infra::settings_io
