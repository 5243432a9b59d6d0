#pragma once

#include <filesystem>
#include <string>

#include "core/error/domain_error.hpp"

namespace zentova::core {

// The whole file as bytes, or the cause of the failure as the operating system words it
// ("No such file or directory (os error 2)"; a folder gives "Is a directory (os error 21)").
Result<std::string, std::string> read_file(const std::filesystem::path& path);

// The whole file, which must be valid UTF-8 ("stream did not contain valid UTF-8" otherwise).
Result<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace zentova::core
