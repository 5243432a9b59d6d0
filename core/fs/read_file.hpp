#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/error/domain_error.hpp"

namespace zentova::core {

// The whole file as bytes, or the cause of the failure as the operating system words it
// ("No such file or directory (os error 2)"; a folder gives "Is a directory (os error 21)").
Result<std::string, std::string> read_file(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

// Largest file an input flag (--file, --payload-file...) reads.
inline constexpr std::size_t kMaxInputFileBytes = 64 * 1024 * 1024;

// A file named by the user as input: only a regular file is read (a FIFO or a device is
// refused at once instead of blocking), and one larger than `max_bytes` is refused
// ("not a regular file", "larger than 64 MiB"). The text must be valid UTF-8.
Result<std::string, std::string> read_input_file(const std::filesystem::path& path,
                                                 std::size_t max_bytes = kMaxInputFileBytes);

}  // namespace zentova::core
