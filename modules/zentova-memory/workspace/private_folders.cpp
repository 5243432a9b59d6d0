#include "modules/zentova-memory/workspace/private_folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace zentova::memory {

int create_private_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return err == EEXIST ? ENOTDIR : err;
  }
  return 0;
}

}  // namespace zentova::memory
