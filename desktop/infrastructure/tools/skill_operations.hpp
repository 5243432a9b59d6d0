#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "desktop/domain/tools/tool_definition.hpp"

// `read_skill`: an installed skill's SKILL.md by the skill's name.
namespace zentova::infra::tools::skill_operations {

// What the tool needs of a discovered skill.
struct SkillRecord {
  std::string name;
  std::string description;
  std::string version;
  std::vector<std::string> tags;
  std::filesystem::path folder;
};

// The installed skills in discovery order, or an error text. Skill discovery installs the
// real source; until then the default answers "Skill discovery is not available yet in this
// build.".
using SkillDiscoveryFn = std::function<tl::expected<std::vector<SkillRecord>, std::string>()>;
void set_skill_discovery(SkillDiscoveryFn discovery);

// The first of "name", "skill_name", "skill" holding a string, trimmed; blank gives nothing.
std::optional<std::string> requested_skill_name(const nlohmann::json& input);
// Trimmed, ASCII lower-cased, "-" and "_" as blanks, runs of white space as one blank.
std::string normalize_skill_name(std::string_view text);

domain::tools::ToolOutput read_skill(const nlohmann::json& input);

}  // namespace zentova::infra::tools::skill_operations
