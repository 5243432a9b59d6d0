#pragma once

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace re2 {
class RE2;
}

namespace zentova::agent {

enum class CommandRuleAction { Allow, Ask, Deny };
enum class CommandDefaultAction { Ask, Allow, Deny };

// Document words, in declaration order.
inline constexpr std::array<std::pair<std::string_view, CommandRuleAction>, 3>
    kCommandRuleActionWords = {{
        {"allow", CommandRuleAction::Allow},
        {"ask", CommandRuleAction::Ask},
        {"deny", CommandRuleAction::Deny},
    }};
inline constexpr std::array<std::pair<std::string_view, CommandDefaultAction>, 3>
    kCommandDefaultActionWords = {{
        {"ask", CommandDefaultAction::Ask},
        {"allow", CommandDefaultAction::Allow},
        {"deny", CommandDefaultAction::Deny},
    }};

std::string_view command_rule_action_text(CommandRuleAction action);
std::string_view command_default_action_text(CommandDefaultAction action);
// Diagnostic names: "Allow", "Ask", "Deny".
std::string command_rule_action_name(CommandRuleAction action);
std::string command_default_action_name(CommandDefaultAction action);

struct CommandApprovalRule {
  std::optional<std::string> id;
  std::string pattern;  // a glob ("*" is the only wildcard), or a regex when is_regex
  CommandRuleAction action = CommandRuleAction::Ask;
  std::optional<std::string> description;
  bool is_regex = false;

  bool operator==(const CommandApprovalRule&) const = default;
};

// The shell command approval document, stored under "shellApproval" in the settings.
struct CommandApprovalConfig {
  CommandDefaultAction default_action = CommandDefaultAction::Ask;
  std::vector<CommandApprovalRule> rules;  // evaluation order

  bool operator==(const CommandApprovalConfig&) const = default;
};

// ---- Readers and writers ---------------------------------------------------------------------
// Keys are matched exactly; unknown keys are ignored; a repeated key, a missing "pattern" or
// "action", or a wrong type fails with the reader's text naming the field or word.

tl::expected<CommandApprovalConfig, std::string> command_approval_config_from_json(
    const nlohmann::json& value);
tl::expected<CommandApprovalConfig, std::string> command_approval_config_from_json_text(
    std::string_view text);
// In YAML an empty "rules" value reads as an empty list.
tl::expected<CommandApprovalConfig, std::string> command_approval_config_from_yaml(
    std::string_view text);
// For documents that are optional inside their container: null (or a missing value) is absent.
tl::expected<std::optional<CommandApprovalConfig>, std::string>
optional_command_approval_config_from_json(const nlohmann::json* value);

// Keys in the order "defaultAction", "rules"; each rule "id", "pattern", "action",
// "description", "isRegex" with absent texts as null.
nlohmann::ordered_json command_approval_config_to_ordered_json(const CommandApprovalConfig& config);
nlohmann::json command_approval_config_to_json(const CommandApprovalConfig& config);
std::string command_approval_config_to_json_text(const CommandApprovalConfig& config);
std::string command_approval_config_to_yaml(const CommandApprovalConfig& config);

// ---- Policies --------------------------------------------------------------------------------

// "command", "cmd".
std::vector<std::string> default_command_input_keys();

struct CommandApprovalPolicy {
  std::vector<std::string> tool_names;  // tools whose calls carry a shell command
  std::vector<std::string> input_keys;  // never empty
  CommandApprovalConfig config;

  CommandApprovalPolicy(std::vector<std::string> tools, std::vector<std::string> keys,
                        CommandApprovalConfig document);

  // The command carried by a tool call's input: trimmed, never empty.
  std::optional<std::string> extract_command(const nlohmann::json& input) const;
};

// The title of a call's input when it holds a command rather than a tool name.
std::optional<std::string_view> extract_command_from_title(const nlohmann::json& value);

struct CompiledRule {
  std::shared_ptr<const re2::RE2> matcher;  // absent when the pattern did not compile
  CommandRuleAction action = CommandRuleAction::Ask;

  // Never fails: a bad pattern writes one line to standard error and leaves no matcher.
  static CompiledRule compile(const CommandApprovalRule& rule);
  // The same, reporting the compiler's error instead of writing it.
  static CompiledRule compile(const CommandApprovalRule& rule, std::string* error);
};

struct CompiledCommandPolicy {
  CommandApprovalPolicy policy;
  std::vector<CompiledRule> compiled_rules;

  static CompiledCommandPolicy compile(CommandApprovalPolicy policy);
};

// True when the command chains, pipes, backgrounds or redirects (";", "&&", "||", "|", "&",
// ">", "<", backticks, "$(", a line break). Allow rules never approve such a line.
bool command_has_shell_control_operators(std::string_view command);

// The first rule that matches the command, or null. A rule without a matcher matches every
// command when it asks or denies and none when it allows; an allow rule never matches a command
// with shell control operators (the line falls through to the later rules and the default).
const CommandApprovalRule* match_command_rule(const CompiledCommandPolicy& policy,
                                              std::string_view command);

}  // namespace zentova::agent
