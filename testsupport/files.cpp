#include "testsupport/files.hpp"

#include <fstream>
#include <sstream>

namespace zentova::testsupport {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace zentova::testsupport
