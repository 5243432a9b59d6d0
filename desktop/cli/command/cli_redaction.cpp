#include "desktop/cli/command/cli_redaction.hpp"

#include <array>

#include "desktop/infrastructure/settings/secret_masking.hpp"

namespace zentova::cli {
namespace {

constexpr std::array<std::string_view, 15> kSensitiveFlags = {
    "--token",     "--input",      "--value",       "--apiKey",       "--secret",
    "--api-key",   "--api_key",    "--payload",     "--request",      "--password",
    "--arguments", "--input-json", "--accessToken", "--access-token", "--access_token",
};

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

bool is_sensitive_cli_key(std::string_view key) { return infra::is_secret_setting_key(key); }

bool is_header_list_cli_key(std::string_view key) { return infra::is_header_list_setting_key(key); }

std::string mask_cli_text(std::string_view key, std::string_view text) {
  return infra::mask_setting_text(key, text);
}

core::Json mask_cli_value(std::string_view key, const core::Json& value) {
  return infra::mask_setting_value(key, value);
}

core::Json mask_cli_secret_values(const core::Json& value) {
  return infra::mask_secret_setting_values(value);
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
