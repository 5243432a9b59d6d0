#include "desktop/infrastructure/providers_bedrock/aws_credentials.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/fs/paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::bedrock {

namespace {

constexpr const char* kUnsupportedSources =
    "single sign-on, web identity, container and instance credentials are not supported in "
    "this build";

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_non_empty(const char* name) {
  auto value = env_value(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::filesystem::path path_from_env_or_home(const char* variable, const char* file_name) {
  if (auto value = env_value(variable); value && !core::is_blank(*value)) {
    if (auto expanded = core::expand_user_path(*value)) return *expanded;
  }
  return core::home_dir() / ".aws" / file_name;
}

// The profile a section header names, or nothing when it names no profile.
std::optional<std::string> section_profile(std::string_view header, AwsProfileFileKind kind) {
  const std::string name = core::trim(header);
  if (name.empty()) return std::nullopt;
  if (kind == AwsProfileFileKind::Credentials) return name;
  if (name == "default") return name;
  constexpr std::string_view kPrefix = "profile";
  if (name.size() > kPrefix.size() && name.compare(0, kPrefix.size(), kPrefix) == 0 &&
      (name[kPrefix.size()] == ' ' || name[kPrefix.size()] == '\t')) {
    std::string profile = core::trim(std::string_view(name).substr(kPrefix.size()));
    if (!profile.empty()) return profile;
  }
  return std::nullopt;
}

const std::string* property(const std::map<std::string, std::string>& properties,
                            std::string_view key) {
  const auto it = properties.find(std::string(key));
  return it == properties.end() ? nullptr : &it->second;
}

}  // namespace

AwsProfileSet parse_aws_profile_file(std::string_view text, AwsProfileFileKind kind) {
  AwsProfileSet profiles;
  std::map<std::string, std::string>* current = nullptr;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view trimmed = core::trim_view(line);
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;
    // Indented lines belong to the nested block of the previous property.
    if (line.front() == ' ' || line.front() == '\t') continue;

    if (trimmed.front() == '[') {
      const std::size_t close = trimmed.find(']');
      current = nullptr;
      if (close == std::string_view::npos) continue;
      if (auto profile = section_profile(trimmed.substr(1, close - 1), kind)) {
        current = &profiles[*profile];
      }
      continue;
    }
    if (current == nullptr) continue;
    const std::size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = core::ascii_lower(core::trim(trimmed.substr(0, eq)));
    if (key.empty()) continue;
    (*current)[key] = core::trim(trimmed.substr(eq + 1));
  }
  return profiles;
}

std::filesystem::path aws_config_file_path() {
  return path_from_env_or_home("AWS_CONFIG_FILE", "config");
}

std::filesystem::path aws_credentials_file_path() {
  return path_from_env_or_home("AWS_SHARED_CREDENTIALS_FILE", "credentials");
}

AwsProfileSet load_aws_profiles() {
  AwsProfileSet merged = parse_aws_profile_file(
      core::read_file(aws_config_file_path()).value_or(""), AwsProfileFileKind::Config);
  const AwsProfileSet credentials = parse_aws_profile_file(
      core::read_file(aws_credentials_file_path()).value_or(""), AwsProfileFileKind::Credentials);
  for (const auto& [name, properties] : credentials) {
    auto& target = merged[name];
    for (const auto& [key, value] : properties) target[key] = value;
  }
  return merged;
}

std::string selected_aws_profile(const std::optional<std::string>& configured) {
  if (configured) return *configured;
  if (auto from_env = env_value("AWS_PROFILE"); from_env && !core::is_blank(*from_env)) {
    return core::trim(*from_env);
  }
  return "default";
}

Result<AwsCredentials, std::string> aws_credentials_from_environment() {
  auto access_key = env_non_empty("AWS_ACCESS_KEY_ID");
  auto secret_key = env_non_empty("AWS_SECRET_ACCESS_KEY");
  if (!access_key || !secret_key) {
    return fail(std::string("environment variable ") +
                (access_key ? "AWS_SECRET_ACCESS_KEY" : "AWS_ACCESS_KEY_ID") + " is not set");
  }
  return AwsCredentials{*access_key, *secret_key, env_non_empty("AWS_SESSION_TOKEN")};
}

Result<AwsCredentials, std::string> aws_credentials_from_profile(const AwsProfileSet& profiles,
                                                                 const std::string& profile) {
  const auto it = profiles.find(profile);
  if (it == profiles.end()) {
    return fail("profile `" + profile + "` was not found in " + aws_config_file_path().string() +
                " or " + aws_credentials_file_path().string());
  }
  const auto& properties = it->second;
  // These sources would take precedence over keys in the same profile; using the keys instead
  // would call Bedrock as a different identity than the user configured.
  if (const auto* role = property(properties, "role_arn")) {
    return fail("profile `" + profile + "` assumes the role " + *role +
                ", which needs AWS STS; assumed roles are not supported in this build");
  }
  if (property(properties, "sso_session") || property(properties, "sso_start_url")) {
    return fail("profile `" + profile +
                "` uses AWS single sign-on, which is not supported in this build");
  }
  const auto* access_key = property(properties, "aws_access_key_id");
  const auto* secret_key = property(properties, "aws_secret_access_key");
  if (access_key && secret_key && !access_key->empty() && !secret_key->empty()) {
    AwsCredentials credentials{*access_key, *secret_key, std::nullopt};
    if (const auto* token = property(properties, "aws_session_token"); token && !token->empty()) {
      credentials.session_token = *token;
    }
    return credentials;
  }
  if (property(properties, "credential_process")) {
    return fail("profile `" + profile +
                "` gets its keys from credential_process, which is not supported in this build");
  }
  if (property(properties, "web_identity_token_file")) {
    return fail("profile `" + profile +
                "` uses a web identity token, which is not supported in this build");
  }
  return fail("profile `" + profile + "` has no aws_access_key_id and aws_secret_access_key");
}

Result<AwsCredentials, std::string> resolve_aws_default_credentials(
    const std::optional<std::string>& configured_profile) {
  auto from_env = aws_credentials_from_environment();
  if (from_env) return from_env;
  const std::string profile = selected_aws_profile(configured_profile);
  auto from_profile = aws_credentials_from_profile(load_aws_profiles(), profile);
  if (from_profile) return from_profile;
  return fail("no credentials found: " + from_env.error() + "; " + from_profile.error() + "; " +
              kUnsupportedSources);
}

}  // namespace zentova::infra::bedrock
