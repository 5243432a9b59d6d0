#pragma once

#include <filesystem>

namespace zentova::memory {

// Creates `folder` and its missing ancestors with mode 0700. An existing folder (or a link to
// one) is left as it is. Returns 0 or the errno of the failing step.
int create_private_folders(const std::filesystem::path& folder);

}  // namespace zentova::memory
