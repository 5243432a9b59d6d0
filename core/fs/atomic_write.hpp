#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error/domain_error.hpp"

namespace zentova::core {

// Replaces `path` with `bytes` through a hidden temporary sibling and a rename, so a reader
// (or a crash) sees either the old or the new complete file. The temporary file is flushed
// to disk before the rename. With `mode`, the new file gets exactly these permission bits.
// Errors are DomainError::file_system values.
Result<void> atomic_write(const std::filesystem::path& path, std::string_view bytes,
                          std::optional<std::uint32_t> mode = std::nullopt);

// Writes every byte to `fd`, retrying on EINTR; false (errno set) on failure.
bool write_all_fd(int fd, std::string_view bytes);

// Flushes a folder so that a rename in it is durable; a failure only weakens durability.
void sync_directory(const std::filesystem::path& dir);

// The name of the temporary sibling used for `path` by this process at `nanos` since the
// Unix epoch: "." + base name + ".tmp-" + pid + "-" + nanos, beside `path`.
std::filesystem::path atomic_temp_path(const std::filesystem::path& path, std::uint64_t nanos);

}  // namespace zentova::core
