#include "core/http/base_url.hpp"

#include <cstdlib>

#include "core/text/text.hpp"

namespace zentova::core {
namespace {

std::string without_trailing_slashes(std::string_view value) {
  value = trim_view(value);
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

}  // namespace

std::string resolve_base_url(std::string_view default_url,
                             std::optional<std::string_view> setting_value,
                             std::string_view env_var) {
  if (setting_value && !is_blank(*setting_value)) return without_trailing_slashes(*setting_value);
  if (!env_var.empty()) {
    const std::string name(env_var);
    const char* value = std::getenv(name.c_str());
    if (value != nullptr && is_valid_utf8(value) && !is_blank(value)) {
      return without_trailing_slashes(value);
    }
  }
  return without_trailing_slashes(default_url);
}

}  // namespace zentova::core
