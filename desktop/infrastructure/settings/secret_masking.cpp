#include "desktop/infrastructure/settings/secret_masking.hpp"

#include <array>

namespace zentova::infra {
namespace {

constexpr std::array<std::string_view, 6> kSecretKeyWords = {
    "apikey", "token", "secret", "password", "credential", "privatekey"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

namespace {

// The key's ASCII letters and digits, lower-cased.
std::string reduced_key(std::string_view key) {
  std::string reduced;
  reduced.reserve(key.size());
  for (char c : key) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      reduced.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      reduced.push_back(ascii_lower(c));
    }
  }
  return reduced;
}

// "name=value,name=value" with every value masked; an entry without "=" is masked whole.
std::string mask_header_list(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    std::string_view entry = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!out.empty() || start > 0) out.push_back(',');
    const auto eq = entry.find('=');
    if (eq != std::string_view::npos) {
      out.append(entry.substr(0, eq)).push_back('=');
      out.append(kRedactedSetting);
    } else if (entry.find_first_not_of(" \t") != std::string_view::npos) {
      out.append(kRedactedSetting);
    } else {
      out.append(entry);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

bool is_secret_setting_key(std::string_view key) {
  const std::string reduced = reduced_key(key);
  for (auto word : kSecretKeyWords) {
    if (reduced.find(word) != std::string::npos) return true;
  }
  return false;
}

bool is_header_list_setting_key(std::string_view key) {
  return reduced_key(key).ends_with("headers");
}

std::string mask_setting_text(std::string_view key, std::string_view text) {
  if (text.empty()) return std::string(text);
  if (is_header_list_setting_key(key)) return mask_header_list(text);
  if (is_secret_setting_key(key)) return std::string(kRedactedSetting);
  return std::string(text);
}

core::Json mask_setting_value(std::string_view key, const core::Json& value) {
  if (value.is_string()) return mask_setting_text(key, value.get_ref<const std::string&>());
  if (value.is_object() && is_header_list_setting_key(key)) {
    core::Json out = core::Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = it->is_string() && !it->get_ref<const std::string&>().empty()
                          ? core::Json(std::string(kRedactedSetting))
                          : mask_secret_setting_values(*it);
    }
    return out;
  }
  return mask_secret_setting_values(value);
}

core::Json mask_secret_setting_values(const core::Json& value) {
  if (value.is_array()) {
    core::Json out = core::Json::array();
    for (const auto& item : value) out.push_back(mask_secret_setting_values(item));
    return out;
  }
  if (!value.is_object()) return value;
  core::Json out = core::Json::object();
  for (auto it = value.begin(); it != value.end(); ++it)
    out[it.key()] = mask_setting_value(it.key(), *it);
  return out;
}

}  // namespace zentova::infra
