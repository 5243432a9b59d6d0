#include <yaml-cpp/yaml.h>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "modules/agent-core/src/tool_approval/command_policy.hpp"

namespace zentova::agent {
namespace {

using core::JsonCursor;

CommandApprovalRule read_rule(const JsonCursor& cursor) {
  auto record = cursor.record("struct CommandApprovalRule",
                              {"id", "pattern", "action", "description", "isRegex"});
  CommandApprovalRule rule;
  rule.id = record.optional("id", &JsonCursor::string);
  rule.pattern = record.required("pattern").string();
  rule.action =
      record.required("action").enumeration(kCommandRuleActionWords, CommandRuleAction::Ask);
  rule.description = record.optional("description", &JsonCursor::string);
  if (record.has("isRegex")) rule.is_regex = record.required("isRegex").boolean();
  return rule;
}

// In YAML an empty "rules:" value is null and reads as an empty list; JSON refuses null there.
auto config_reader(bool yaml) {
  return [yaml](const JsonCursor& cursor) {
    auto record = cursor.record("struct CommandApprovalConfig", {"defaultAction", "rules"});
    CommandApprovalConfig config;
    if (record.has("defaultAction")) {
      config.default_action =
          record.required("defaultAction")
              .enumeration(kCommandDefaultActionWords, CommandDefaultAction::Ask);
    }
    if (record.has("rules")) {
      JsonCursor rules = record.required("rules");
      if (!(yaml && rules.is_null())) config.rules = rules.sequence_of(read_rule);
    }
    return config;
  };
}

}  // namespace

tl::expected<CommandApprovalConfig, std::string> command_approval_config_from_json(
    const nlohmann::json& value) {
  return core::read_json_value(value, config_reader(false));
}

tl::expected<CommandApprovalConfig, std::string> command_approval_config_from_json_text(
    std::string_view text) {
  return core::read_json_text(text, config_reader(false));
}

tl::expected<CommandApprovalConfig, std::string> command_approval_config_from_yaml(
    std::string_view text) {
  return core::read_yaml_text(text, config_reader(true));
}

tl::expected<std::optional<CommandApprovalConfig>, std::string>
optional_command_approval_config_from_json(const nlohmann::json* value) {
  if (value == nullptr || value->is_null()) return std::optional<CommandApprovalConfig>();
  auto config = command_approval_config_from_json(*value);
  if (!config) return tl::unexpected(std::move(config.error()));
  return std::optional<CommandApprovalConfig>(std::move(*config));
}

nlohmann::ordered_json command_approval_config_to_ordered_json(
    const CommandApprovalConfig& config) {
  nlohmann::ordered_json rules = nlohmann::ordered_json::array();
  for (const auto& rule : config.rules) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = rule.id ? nlohmann::ordered_json(*rule.id) : nlohmann::ordered_json(nullptr);
    out["pattern"] = rule.pattern;
    out["action"] = command_rule_action_text(rule.action);
    out["description"] = rule.description ? nlohmann::ordered_json(*rule.description) : nullptr;
    out["isRegex"] = rule.is_regex;
    rules.push_back(std::move(out));
  }
  nlohmann::ordered_json document = nlohmann::ordered_json::object();
  document["defaultAction"] = command_default_action_text(config.default_action);
  document["rules"] = std::move(rules);
  return document;
}

nlohmann::json command_approval_config_to_json(const CommandApprovalConfig& config) {
  return core::to_json_value(command_approval_config_to_ordered_json(config));
}

std::string command_approval_config_to_json_text(const CommandApprovalConfig& config) {
  return core::dump_json(command_approval_config_to_ordered_json(config), 2);
}

std::string command_approval_config_to_yaml(const CommandApprovalConfig& config) {
  YAML::Emitter out;
  out.SetNullFormat(YAML::LowerNull);
  auto text_or_null = [&](const std::optional<std::string>& text) {
    if (text) {
      // Quoted so that texts such as "null", "true" or "1" read back as text.
      out << YAML::DoubleQuoted << *text;
    } else {
      out << YAML::Null;
    }
  };
  out << YAML::BeginMap;
  out << YAML::Key << "defaultAction" << YAML::Value
      << std::string(command_default_action_text(config.default_action));
  out << YAML::Key << "rules" << YAML::Value;
  if (config.rules.empty()) {
    out << YAML::Flow << YAML::BeginSeq << YAML::EndSeq;
  } else {
    out << YAML::BeginSeq;
    for (const auto& rule : config.rules) {
      out << YAML::BeginMap;
      out << YAML::Key << "id" << YAML::Value;
      text_or_null(rule.id);
      out << YAML::Key << "pattern" << YAML::Value;
      text_or_null(rule.pattern);
      out << YAML::Key << "action" << YAML::Value
          << std::string(command_rule_action_text(rule.action));
      out << YAML::Key << "description" << YAML::Value;
      text_or_null(rule.description);
      out << YAML::Key << "isRegex" << YAML::Value << rule.is_regex;
      out << YAML::EndMap;
    }
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  return std::string(out.c_str()) + "\n";
}

}  // namespace zentova::agent
