#include "desktop/infrastructure/settings/aws_profiles.hpp"

#include "core/fs/paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/file_io.hpp"

namespace zentova::infra {

core::OrderedJson AwsProfile::to_json() const {
  core::OrderedJson out = core::OrderedJson::object();
  out["name"] = name;
  out["region"] = region ? core::OrderedJson(*region) : core::OrderedJson(nullptr);
  out["has_credential_process"] = has_credential_process;
  return out;
}

std::vector<AwsProfile> parse_aws_profiles(std::string_view text) {
  std::vector<AwsProfile> out;
  std::optional<AwsProfile> current;
  auto start_profile = [&](std::string name) {
    if (current) out.push_back(std::move(*current));
    current = AwsProfile{std::move(name), std::nullopt, false};
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t newline = text.find('\n', start);
    std::string_view line = text.substr(
        start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string trimmed = core::trim(line);
    if (trimmed.starts_with("[profile ") && trimmed.ends_with("]") && trimmed.size() >= 10) {
      start_profile(trimmed.substr(9, trimmed.size() - 10));
    } else if (trimmed.starts_with("[default]")) {
      start_profile("default");
    } else if (current) {
      if (trimmed.size() >= 6 && trimmed.starts_with("region")) {
        const std::size_t eq = trimmed.find('=');
        if (eq != std::string::npos) {
          const std::size_t next = trimmed.find('=', eq + 1);
          current->region = core::trim(std::string_view(trimmed).substr(
              eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1));
        }
      } else if (trimmed.size() >= 18 && trimmed.starts_with("credential_process")) {
        current->has_credential_process = true;
      }
    }
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  if (current) out.push_back(std::move(*current));
  return out;
}

Result<std::vector<AwsProfile>, std::string> list_aws_profiles() {
  const auto home = core::home_dir_from_env().value_or(std::filesystem::path("/Users"));
  const auto path = home / ".aws" / "config";
  if (!settings_io::metadata_readable(path)) return std::vector<AwsProfile>{};
  auto text = core::read_utf8_file(path);
  if (!text) return tl::unexpected("Failed to read AWS config: " + text.error());
  return parse_aws_profiles(*text);
}

}  // namespace zentova::infra
