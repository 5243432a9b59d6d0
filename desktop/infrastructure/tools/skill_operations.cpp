#include "desktop/infrastructure/tools/skill_operations.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "core/fs/read_file.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/tool_input.hpp"

namespace zentova::infra::tools::skill_operations {
namespace {

using domain::tools::ToolOutput;

std::mutex& discovery_mutex() {
  static std::mutex mutex;
  return mutex;
}

SkillDiscoveryFn& discovery() {
  static SkillDiscoveryFn fn;
  return fn;
}

tl::expected<std::vector<SkillRecord>, std::string> discover_skills() {
  SkillDiscoveryFn fn;
  {
    std::lock_guard lock(discovery_mutex());
    fn = discovery();
  }
  if (!fn) return tl::make_unexpected("Skill discovery is not available yet in this build.");
  return fn();
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

}  // namespace

void set_skill_discovery(SkillDiscoveryFn fn) {
  std::lock_guard lock(discovery_mutex());
  discovery() = std::move(fn);
}

std::optional<std::string> requested_skill_name(const nlohmann::json& input) {
  for (const char* key : {"name", "skill_name", "skill"}) {
    if (auto value = input_string(input, key)) {
      std::string trimmed = core::trim(*value);
      if (trimmed.empty()) return std::nullopt;
      return trimmed;
    }
  }
  return std::nullopt;
}

std::string normalize_skill_name(std::string_view text) {
  std::string spaced = core::ascii_lower(core::trim(text));
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::string out;
  std::size_t pos = 0;
  bool gap = false;
  while (pos < spaced.size()) {
    const std::size_t start = pos;
    const char32_t c = core::decode_utf8_at(spaced, pos);
    if (core::is_unicode_white_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(spaced, start, pos - start);
  }
  return out;
}

ToolOutput read_skill(const nlohmann::json& input) {
  const auto name = requested_skill_name(input);
  if (!name) {
    return ToolOutput::error(
        "read_skill requires `name` (or `skill_name`) with the skill title to read");
  }
  const std::size_t max_chars =
      std::clamp<std::uint64_t>(input_uint(input, "max_chars").value_or(20000), 500, 200000);
  auto skills = discover_skills();
  if (!skills) return ToolOutput::error(skills.error());
  if (skills->empty()) return ToolOutput::error("No skills are currently available.");
  const std::string wanted = normalize_skill_name(*name);
  if (wanted.empty()) return ToolOutput::error("Skill name is required.");

  const SkillRecord* chosen = nullptr;
  for (const auto& skill : *skills) {
    if (normalize_skill_name(skill.name) == wanted) {
      chosen = &skill;
      break;
    }
  }
  if (chosen == nullptr) {
    std::vector<const SkillRecord*> partial;
    for (const auto& skill : *skills) {
      if (normalize_skill_name(skill.name).find(wanted) != std::string::npos) {
        partial.push_back(&skill);
      }
    }
    if (partial.size() > 1) {
      std::vector<std::string> names;
      for (const auto* skill : partial) names.push_back(skill->name);
      return ToolOutput::error("Skill name '" + *name + "' is ambiguous (" +
                               std::to_string(partial.size()) + " matches: " + join(names, ", ") +
                               "). Use a more specific name.");
    }
    if (partial.empty()) {
      std::set<std::string> available;
      for (const auto& skill : *skills) {
        std::string trimmed = core::trim(skill.name);
        if (!trimmed.empty()) available.insert(std::move(trimmed));
      }
      const std::string list =
          available.empty()
              ? "(none)"
              : join(std::vector<std::string>(available.begin(), available.end()), ", ");
      return ToolOutput::error("No installed skill matched '" + *name +
                               "'. Available skills: " + list);
    }
    chosen = partial.front();
  }

  const auto path = chosen->folder / "SKILL.md";
  auto text = core::read_utf8_file(path);
  if (!text) {
    return ToolOutput::error("Failed to read " + core::to_valid_utf8(path.string()) + ": " +
                             text.error());
  }
  const std::size_t total = core::scalar_count(*text);
  std::string note;
  std::string body = *text;
  if (total > max_chars) {
    body = core::truncate_scalars(*text, max_chars);
    note = " (truncated to " + std::to_string(max_chars) + " chars from " + std::to_string(total) +
           " chars)";
  }
  const std::string description = core::trim(chosen->description);
  return ToolOutput::success(
      "Skill: " + chosen->name +
      "\nDescription: " + (description.empty() ? "No description provided" : description) +
      "\nVersion: " + chosen->version +
      "\nTags: " + (chosen->tags.empty() ? "none" : join(chosen->tags, ", ")) + "\nPath: " +
      core::to_valid_utf8(path.string()) + "\n\nSKILL.md content" + note + ":\n" + body);
}

}  // namespace zentova::infra::tools::skill_operations
