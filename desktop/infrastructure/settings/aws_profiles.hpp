#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"

namespace zentova::infra {

// One profile of ~/.aws/config. JSON: {"name", "region" (or null), "has_credential_process"}.
struct AwsProfile {
  std::string name;
  std::optional<std::string> region;
  bool has_credential_process = false;
  core::OrderedJson to_json() const;
};

// The profiles of a configuration text, in file order (nothing in the file is run).
std::vector<AwsProfile> parse_aws_profiles(std::string_view text);

// Reads $HOME/.aws/config ("/Users" as home when HOME is unset): no file gives an empty list;
// an unreadable file "Failed to read AWS config: <cause>".
Result<std::vector<AwsProfile>, std::string> list_aws_profiles();

}  // namespace zentova::infra
