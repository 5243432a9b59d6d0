#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/providers_bedrock/sigv4.hpp"

// The part of the standard AWS credential chain this build resolves on its own: the
// environment, then the shared config and credentials files (named profiles with static keys).
// Profiles that need another service to mint credentials (single sign-on, assumed roles, web
// identity, external processes) and the container and instance metadata endpoints are reported
// as unsupported rather than skipped silently.
namespace zentova::infra::bedrock {

// Profile name to its properties (keys lower-cased).
using AwsProfileSet = std::map<std::string, std::map<std::string, std::string>>;

enum class AwsProfileFileKind {
  Config,       // sections "[default]" and "[profile name]"
  Credentials,  // sections "[name]"
};

// Reads one shared file. Comment lines start with '#' or ';'; indented lines continue the
// previous property (nested settings) and are ignored here; lines outside a valid section are
// ignored, as are sections that are not profiles ("[sso-session x]", "[services x]").
AwsProfileSet parse_aws_profile_file(std::string_view text, AwsProfileFileKind kind);

// AWS_CONFIG_FILE or ~/.aws/config; AWS_SHARED_CREDENTIALS_FILE or ~/.aws/credentials.
std::filesystem::path aws_config_file_path();
std::filesystem::path aws_credentials_file_path();

// Both files merged; for a profile present in both, the credentials file wins key by key.
// Missing or unreadable files count as empty.
AwsProfileSet load_aws_profiles();

// The configured profile, else AWS_PROFILE (when not blank), else "default".
std::string selected_aws_profile(const std::optional<std::string>& configured);

// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (both set and not empty), with AWS_SESSION_TOKEN
// when set and not empty. The error says what is missing.
Result<AwsCredentials, std::string> aws_credentials_from_environment();

// The static keys of one profile. Errors name the profile and why it gives no keys.
Result<AwsCredentials, std::string> aws_credentials_from_profile(const AwsProfileSet& profiles,
                                                                 const std::string& profile);

// Environment first, then the selected profile of the shared files.
Result<AwsCredentials, std::string> resolve_aws_default_credentials(
    const std::optional<std::string>& configured_profile);

}  // namespace zentova::infra::bedrock
