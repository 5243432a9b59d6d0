#include "desktop/domain/constants.hpp"

namespace zentova::domain {
namespace {
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

bool is_disallowed_extension_env(std::string_view name) {
  for (std::string_view entry : EXTENSION_ENV_DISALLOW_LIST) {
    if (entry.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < entry.size() && same; ++i) {
      same = ascii_upper(name[i]) == entry[i];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace zentova::domain
