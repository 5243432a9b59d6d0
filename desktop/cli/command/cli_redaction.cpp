#include "desktop/cli/command/cli_redaction.hpp"

#include <array>

namespace zentova::cli {
namespace {

constexpr std::array<std::string_view, 15> kSensitiveFlags = {
    "--token",     "--input",      "--value",       "--apiKey",       "--secret",
    "--api-key",   "--api_key",    "--payload",     "--request",      "--password",
    "--arguments", "--input-json", "--accessToken", "--access-token", "--access_token",
};

constexpr std::array<std::string_view, 6> kSecretKeyWords = {
    "apikey", "token", "secret", "password", "credential", "privatekey"};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether "bearer " (any letter case, one blank) starts at `pos`.
bool bearer_at(std::string_view text, std::size_t pos) {
  constexpr std::string_view kWord = "bearer ";
  if (text.size() - pos < kWord.size()) return false;
  for (std::size_t i = 0; i < kWord.size(); ++i) {
    if (ascii_lower(text[pos + i]) != kWord[i]) return false;
  }
  return true;
}

}  // namespace

bool is_sensitive_cli_flag(std::string_view flag) {
  for (auto name : kSensitiveFlags) {
    if (name == flag) return true;
  }
  return false;
}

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
      out.append(kCliRedacted);
    } else if (entry.find_first_not_of(" \t") != std::string_view::npos) {
      out.append(kCliRedacted);
    } else {
      out.append(entry);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

bool is_sensitive_cli_key(std::string_view key) {
  const std::string reduced = reduced_key(key);
  for (auto word : kSecretKeyWords) {
    if (reduced.find(word) != std::string::npos) return true;
  }
  return false;
}

bool is_header_list_cli_key(std::string_view key) { return reduced_key(key).ends_with("headers"); }

std::string mask_cli_text(std::string_view key, std::string_view text) {
  if (text.empty()) return std::string(text);
  if (is_header_list_cli_key(key)) return mask_header_list(text);
  if (is_sensitive_cli_key(key)) return std::string(kCliRedacted);
  return std::string(text);
}

core::Json mask_cli_value(std::string_view key, const core::Json& value) {
  if (value.is_string()) return mask_cli_text(key, value.get_ref<const std::string&>());
  if (value.is_object() && is_header_list_cli_key(key)) {
    core::Json out = core::Json::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      out[it.key()] = it->is_string() && !it->get_ref<const std::string&>().empty()
                          ? core::Json(std::string(kCliRedacted))
                          : mask_cli_secret_values(*it);
    }
    return out;
  }
  return mask_cli_secret_values(value);
}

core::Json mask_cli_secret_values(const core::Json& value) {
  if (value.is_array()) {
    core::Json out = core::Json::array();
    for (const auto& item : value) out.push_back(mask_cli_secret_values(item));
    return out;
  }
  if (!value.is_object()) return value;
  core::Json out = core::Json::object();
  for (auto it = value.begin(); it != value.end(); ++it)
    out[it.key()] = mask_cli_value(it.key(), *it);
  return out;
}

std::string redact_cli_secret_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!bearer_at(text, pos)) {
      out.push_back(text[pos++]);
      continue;
    }
    pos += 7;  // "bearer "
    while (pos < text.size() && !is_ascii_space(text[pos])) ++pos;
    out.append("Bearer ").append(kCliRedacted);
  }
  return out;
}

std::vector<std::string> redact_cli_command_path(CliFamily family,
                                                 const std::vector<std::string>& args) {
  std::vector<std::string> path;
  path.reserve(args.size() + 1);
  path.emplace_back(cli_family_name(family));
  const bool settings_set = family == CliFamily::Settings && !args.empty() && args[0] == "set";
  bool mask_next = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (mask_next) {
      path.emplace_back(kCliRedacted);
      mask_next = false;
      continue;
    }
    if (settings_set && i == 2) {
      path.push_back(redact_cli_secret_text(mask_cli_text(args[1], arg)));
      continue;
    }
    if (auto eq = arg.find('='); eq != std::string::npos) {
      std::string_view name(arg.data(), eq);
      if (is_sensitive_cli_flag(name)) {
        path.push_back(std::string(name) + "=" + std::string(kCliRedacted));
      } else {
        path.push_back(redact_cli_secret_text(arg));
      }
      continue;
    }
    if (is_sensitive_cli_flag(arg)) {
      path.push_back(arg);
      mask_next = true;
      continue;
    }
    path.push_back(redact_cli_secret_text(arg));
  }
  return path;
}

}  // namespace zentova::cli
