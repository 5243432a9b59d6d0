#include "modules/agent-core/src/tool_approval/command_policy.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cstdio>

#include "core/text/text.hpp"

namespace zentova::agent {
namespace {

std::string capitalized(std::string_view word) {
  std::string out(word);
  if (!out.empty()) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string glob_to_expression(std::string_view glob) {
  std::string expression = "^";
  std::size_t start = 0;
  while (start <= glob.size()) {
    std::size_t star = glob.find('*', start);
    if (star == std::string_view::npos) star = glob.size();
    expression += RE2::QuoteMeta(re2::StringPiece(glob.data() + start, star - start));
    if (star < glob.size()) expression += ".*";
    start = star + 1;
  }
  expression += '$';
  return expression;
}

// The command found at one place: the first input key holding a string settles the place.
std::optional<std::string> command_at(const nlohmann::json& place,
                                      const std::vector<std::string>& keys) {
  if (!place.is_object()) return std::nullopt;
  for (const auto& key : keys) {
    auto it = place.find(key);
    if (it == place.end() || !it->is_string()) continue;
    std::string command = core::trim(it->get_ref<const std::string&>());
    if (command.empty()) return std::nullopt;
    return command;
  }
  return std::nullopt;
}

const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

}  // namespace

std::string_view command_rule_action_text(CommandRuleAction action) {
  return kCommandRuleActionWords[static_cast<std::size_t>(action)].first;
}

std::string_view command_default_action_text(CommandDefaultAction action) {
  return kCommandDefaultActionWords[static_cast<std::size_t>(action)].first;
}

std::string command_rule_action_name(CommandRuleAction action) {
  return capitalized(command_rule_action_text(action));
}

std::string command_default_action_name(CommandDefaultAction action) {
  return capitalized(command_default_action_text(action));
}

std::vector<std::string> default_command_input_keys() { return {"command", "cmd"}; }

CommandApprovalPolicy::CommandApprovalPolicy(std::vector<std::string> tools,
                                             std::vector<std::string> keys,
                                             CommandApprovalConfig document)
    : tool_names(std::move(tools)),
      input_keys(keys.empty() ? default_command_input_keys() : std::move(keys)),
      config(std::move(document)) {}

std::optional<std::string> CommandApprovalPolicy::extract_command(
    const nlohmann::json& input) const {
  const nlohmann::json* nested_input = member(input, "input");
  const nlohmann::json* places[] = {
      &input,
      nested_input,
      member(input, "arguments"),
      nested_input ? member(*nested_input, "arguments") : nullptr,
  };
  for (const nlohmann::json* place : places) {
    if (place == nullptr) continue;
    if (auto command = command_at(*place, input_keys)) return command;
  }
  std::optional<std::string_view> title = extract_command_from_title(input);
  if (!title && nested_input) title = extract_command_from_title(*nested_input);
  if (!title) return std::nullopt;
  std::string command = core::trim(*title);
  if (command.empty()) return std::nullopt;
  return command;
}

std::optional<std::string_view> extract_command_from_title(const nlohmann::json& value) {
  const nlohmann::json* title = member(value, "title");
  if (title == nullptr || !title->is_string()) return std::nullopt;
  const std::string_view trimmed = core::trim_view(title->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;

  std::string_view unquoted = trimmed;
  while (!unquoted.empty() && unquoted.front() == '"') unquoted.remove_prefix(1);
  while (!unquoted.empty() && unquoted.back() == '"') unquoted.remove_suffix(1);
  std::string probe = core::ascii_lower(core::trim_view(unquoted));
  for (char& c : probe) {
    if (c == '_') c = ' ';
  }
  if (probe == "bash" || probe == "shell" || probe == "command" || probe == "terminal" ||
      probe == "run command") {
    return std::nullopt;
  }
  return trimmed;
}

CompiledRule CompiledRule::compile(const CommandApprovalRule& rule, std::string* error) {
  const std::string expression = rule.is_regex ? rule.pattern : glob_to_expression(rule.pattern);
  RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_shared<const RE2>(expression, options);
  CompiledRule out;
  out.action = rule.action;
  if (compiled->ok()) {
    out.matcher = std::move(compiled);
  } else if (error != nullptr) {
    *error = compiled->error();
  }
  return out;
}

CompiledRule CompiledRule::compile(const CommandApprovalRule& rule) {
  std::string error;
  CompiledRule out = compile(rule, &error);
  if (!out.matcher) {
    const std::string id = rule.id ? "Some(" + core::debug_quoted(*rule.id) + ")" : "None";
    const std::string line = fmt::format(
        "[tool_approval] invalid command-approval rule pattern (id={}, action={}): {} — "
        "pattern={}\n",
        id, command_rule_action_name(rule.action), error, core::debug_quoted(rule.pattern));
    std::fputs(line.c_str(), stderr);
  }
  return out;
}

CompiledCommandPolicy CompiledCommandPolicy::compile(CommandApprovalPolicy policy) {
  std::vector<CompiledRule> rules;
  rules.reserve(policy.config.rules.size());
  for (const auto& rule : policy.config.rules) rules.push_back(CompiledRule::compile(rule));
  return CompiledCommandPolicy{std::move(policy), std::move(rules)};
}

bool command_has_shell_control_operators(std::string_view command) {
  for (std::size_t i = 0; i < command.size(); ++i) {
    switch (command[i]) {
      case ';':
      case '|':
      case '&':
      case '>':
      case '<':
      case '`':
      case '\n':
      case '\r':
        return true;
      case '$':
        if (i + 1 < command.size() && command[i + 1] == '(') return true;
        break;
      default:
        break;
    }
  }
  return false;
}

const CommandApprovalRule* match_command_rule(const CompiledCommandPolicy& policy,
                                              std::string_view command) {
  const auto& rules = policy.policy.config.rules;
  const std::size_t count = std::min(rules.size(), policy.compiled_rules.size());
  std::optional<bool> chained;  // computed on the first allow rule only
  for (std::size_t i = 0; i < count; ++i) {
    const CompiledRule& compiled = policy.compiled_rules[i];
    const bool allows = compiled.action == CommandRuleAction::Allow;
    if (!compiled.matcher) {
      if (allows) continue;
      return &rules[i];
    }
    if (allows) {
      if (!chained) chained = command_has_shell_control_operators(command);
      if (*chained) continue;
    }
    if (RE2::PartialMatch(re2::StringPiece(command.data(), command.size()), *compiled.matcher)) {
      return &rules[i];
    }
  }
  return nullptr;
}

}  // namespace zentova::agent
