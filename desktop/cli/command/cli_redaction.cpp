#include "desktop/cli/command/cli_redaction.hpp"

#include <array>

namespace zentova::cli {
namespace {

constexpr std::array<std::string_view, 15> kSensitiveFlags = {
    "--token",     "--input",      "--value",       "--apiKey",       "--secret",
    "--api-key",   "--api_key",    "--payload",     "--request",      "--password",
    "--arguments", "--input-json", "--accessToken", "--access-token", "--access_token",
};

constexpr std::array<std::string_view, 5> kSecretKeyWords = {"apikey", "token", "secret",
                                                             "password", "credential"};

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

bool is_sensitive_cli_key(std::string_view key) {
  std::string reduced;
  reduced.reserve(key.size());
  for (char c : key) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      reduced.push_back(c);
    } else if (c >= 'A' && c <= 'Z') {
      reduced.push_back(ascii_lower(c));
    }
  }
  for (auto word : kSecretKeyWords) {
    if (reduced.find(word) != std::string::npos) return true;
  }
  return false;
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
    if (settings_set && i == 2 && is_sensitive_cli_key(args[1])) {
      path.emplace_back(kCliRedacted);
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
