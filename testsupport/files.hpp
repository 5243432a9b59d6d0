#pragma once

#include <filesystem>
#include <string>

namespace zentova::testsupport {

// The whole file as bytes; empty when it can't be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace zentova::testsupport
