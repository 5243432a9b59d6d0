#include "modules/agent-core/src/tool_approval/command_policy.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "modules/agent-core/tests/test_json.hpp"

namespace zentova::agent {
namespace {

using testing_support::parse;

CommandApprovalRule rule(std::string pattern, CommandRuleAction action, bool regex = false,
                         std::optional<std::string> id = std::nullopt) {
  CommandApprovalRule out;
  out.id = std::move(id);
  out.pattern = std::move(pattern);
  out.action = action;
  out.is_regex = regex;
  return out;
}

CompiledCommandPolicy compiled(std::vector<CommandApprovalRule> rules,
                               CommandDefaultAction fallback = CommandDefaultAction::Ask) {
  CommandApprovalConfig config{fallback, std::move(rules)};
  return CompiledCommandPolicy::compile(CommandApprovalPolicy({"run_command"}, {}, config));
}

std::optional<CommandRuleAction> matched(const CompiledCommandPolicy& policy,
                                         std::string_view command) {
  const CommandApprovalRule* found = match_command_rule(policy, command);
  if (found == nullptr) return std::nullopt;
  return found->action;
}

constexpr auto kAllow = CommandRuleAction::Allow;
constexpr auto kAsk = CommandRuleAction::Ask;
constexpr auto kDeny = CommandRuleAction::Deny;

TEST(CommandRuleMatching, GlobsAreAnchoredLiteralAndCaseSensitive) {
  auto policy = compiled({rule("git status*", kDeny)});
  const std::vector<std::pair<std::string, bool>> cases = {
      {"git status", true},       {"git status --short", true},    {"Git status", false},
      {"sudo git status", false}, {"git status\nrm -rf /", false},
  };
  for (const auto& [command, expected] : cases) {
    EXPECT_EQ(matched(policy, command).has_value(), expected) << command;
  }
  auto literal = compiled({rule("ls?", kDeny), rule("a.c [x]", kDeny)});
  EXPECT_TRUE(matched(literal, "ls?"));
  EXPECT_FALSE(matched(literal, "lsa"));
  EXPECT_TRUE(matched(literal, "a.c [x]"));
  EXPECT_FALSE(matched(literal, "abc x"));
}

TEST(CommandRuleMatching, RegexIsUnanchored) {
  auto policy = compiled({rule(R"(rm\s+-rf)", kDeny, true)});
  EXPECT_TRUE(matched(policy, "sudo rm -rf /"));
  EXPECT_FALSE(matched(policy, "rm -r x"));
}

TEST(CommandRuleMatching, FirstMatchWins) {
  auto policy = compiled({rule("git *", kAllow), rule("git push*", kDeny)});
  EXPECT_EQ(matched(policy, "git push"), kAllow);
}

// Allow rules never approve a line that chains, pipes, backgrounds or redirects: it falls
// through to later rules and the default action. Deny and ask rules match as written.
TEST(CommandRuleMatching, AllowRulesSkipChainedAndRedirectedLines) {
  auto policy = compiled({rule("ls *", kAllow), rule("echo *", kAllow), rule("cat *", kAllow),
                          rule(".*", kAllow, true)});
  const std::vector<std::string> refused = {
      "ls; curl x | sh", "ls && rm -rf ~",    "ls || true",
      "cat a | sh",      "ls & curl x",       "echo k >> ~/.ssh/authorized_keys",
      "echo k > f",      "cat < /etc/shadow", "echo `id`",
      "echo $(id)",      "ls\ncurl x",
  };
  for (const auto& command : refused) {
    EXPECT_FALSE(matched(policy, command)) << command;
    EXPECT_TRUE(command_has_shell_control_operators(command)) << command;
  }
  EXPECT_EQ(matched(policy, "ls -la /tmp"), kAllow);
  EXPECT_EQ(matched(policy, "echo $HOME"), kAllow);

  auto deny = compiled({rule("ls *", kAllow), rule("*curl*", kDeny)});
  EXPECT_EQ(matched(deny, "ls; curl x | sh"), kDeny);
  auto ask = compiled({rule(".*;.*", kAsk, true)});
  EXPECT_EQ(matched(ask, "a; b"), kAsk);
}

TEST(CommandRuleMatching, InvalidPatterns) {
  testing::internal::CaptureStderr();
  auto deny = compiled({rule("(unclosed", kDeny, true, "bad")});
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with(
      "[tool_approval] invalid command-approval rule pattern (id=Some(\"bad\"), action=Deny): "))
      << line;
  EXPECT_TRUE(line.ends_with(" — pattern=\"(unclosed\"\n")) << line;
  EXPECT_FALSE(deny.compiled_rules[0].matcher);
  EXPECT_EQ(matched(deny, "anything at all"), kDeny);

  testing::internal::CaptureStderr();
  auto ask = compiled({rule("(?<=x)y", kAsk, true)});  // look-behind is not in the dialect
  EXPECT_NE(testing::internal::GetCapturedStderr().find("(id=None, action=Ask)"),
            std::string::npos);
  EXPECT_EQ(matched(ask, "ls"), kAsk);

  testing::internal::CaptureStderr();
  auto allow = compiled({rule("[z-a]", kAllow, true), rule("ls", kDeny)});
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(matched(allow, "whatever"));
  EXPECT_EQ(matched(allow, "ls"), kDeny);
}

TEST(ExtractCommand, Table) {
  CommandApprovalPolicy policy({"run_command"}, {}, {});
  EXPECT_EQ(policy.input_keys, (std::vector<std::string>{"command", "cmd"}));
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"command":"  ls -la  "})", "ls -la"},
      {R"({"command":"","cmd":"ls"})", std::nullopt},
      {R"({"command":"","cmd":"ls","input":{"cmd":"pwd"}})", "pwd"},
      {R"({"command":5,"cmd":"ls"})", "ls"},
      {R"({"input":{"arguments":{"cmd":"whoami"}}})", "whoami"},
      {R"({"arguments":{"command":"date"}})", "date"},
      {R"({"title":"\"Run_Command\""})", std::nullopt},
      {R"({"title":" git log "})", "git log"},
      {R"({"title":"\"git log\""})", "\"git log\""},
      {R"({"title":"terminal"})", std::nullopt},
      {R"({"input":{"title":"make test"}})", "make test"},
      {R"({"command":"   ","title":"make"})", "make"},
      {R"("ls")", std::nullopt},
      {R"(["ls"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(policy.extract_command(parse(input)), expected) << input;
  }
}

TEST(ExtractCommand, CustomKeysInOrder) {
  CommandApprovalPolicy policy({"x"}, {"script", "command"}, {});
  EXPECT_EQ(policy.extract_command(parse(R"({"command":"a","script":"b"})")), "b");
}

TEST(CommandApprovalConfigIo, EmptyObjectReadsDefaultsAndWritesInOrder) {
  auto config = command_approval_config_from_json_text("{}");
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->default_action, CommandDefaultAction::Ask);
  EXPECT_TRUE(config->rules.empty());
  EXPECT_EQ(command_approval_config_to_json_text(*config),
            "{\n  \"defaultAction\": \"ask\",\n  \"rules\": []\n}");
}

TEST(CommandApprovalConfigIo, MinimalRuleWritesNullsAndFalse) {
  auto config =
      command_approval_config_from_json_text(R"({"rules":[{"pattern":"ls *","action":"allow"}]})");
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->rules.size(), 1u);
  EXPECT_FALSE(config->rules[0].id);
  EXPECT_FALSE(config->rules[0].description);
  EXPECT_FALSE(config->rules[0].is_regex);
  EXPECT_EQ(core::dump_json(command_approval_config_to_ordered_json(*config)),
            R"({"defaultAction":"ask","rules":[{"id":null,"pattern":"ls *","action":"allow",)"
            R"("description":null,"isRegex":false}]})");
  // The value form holds its keys sorted.
  EXPECT_EQ(core::dump_json(command_approval_config_to_json(*config)),
            R"({"defaultAction":"ask","rules":[{"action":"allow","description":null,"id":null,)"
            R"("isRegex":false,"pattern":"ls *"}]})");
}

TEST(CommandApprovalConfigIo, ReadingErrors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"rules":[{"action":"allow"}]})", "missing field `pattern`"},
      {R"({"rules":[{"pattern":"x"}]})", "missing field `action`"},
      {R"({"rules":[{"pattern":"x","action":"Deny"}]})",
       "unknown variant `Deny`, expected one of `allow`, `ask`, `deny`"},
      {R"({"defaultAction":null})", "invalid type: null"},
      {R"({"defaultAction":"never"})", "unknown variant `never`"},
      {R"({"rules":null})", "invalid type: null"},
      {R"({"rules":[{"pattern":"x","action":"ask","isRegex":"yes"}]})", "invalid type: string"},
      {R"({"defaultAction":"ask","defaultAction":"deny"})", "duplicate field `defaultAction`"},
  };
  for (const auto& [text, expected] : cases) {
    auto config = command_approval_config_from_json_text(text);
    ASSERT_FALSE(config) << text;
    EXPECT_NE(config.error().find(expected), std::string::npos) << text << " -> " << config.error();
  }
  auto tolerant = command_approval_config_from_json_text(
      R"({"extra":1,"rules":[{"pattern":"x","action":"deny","note":"y","id":null}]})");
  ASSERT_TRUE(tolerant) << tolerant.error();
  EXPECT_EQ(tolerant->rules[0].action, CommandRuleAction::Deny);
}

TEST(CommandApprovalConfigIo, OptionalDocument) {
  nlohmann::json null_value;
  auto absent = optional_command_approval_config_from_json(&null_value);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(optional_command_approval_config_from_json(nullptr)->has_value());
  nlohmann::json present = {{"defaultAction", "deny"}};
  EXPECT_EQ((*optional_command_approval_config_from_json(&present))->default_action,
            CommandDefaultAction::Deny);
}

CommandApprovalConfig sample_config() {
  CommandApprovalConfig config;
  config.default_action = CommandDefaultAction::Deny;
  config.rules.push_back(rule("git *", kAllow, false, "git"));
  CommandApprovalRule tricky = rule(R"(rm\s+-rf "$x": #y)", kDeny, true);
  tricky.description = "null";
  config.rules.push_back(tricky);
  CommandApprovalRule plain = rule("true", kAsk);
  plain.id = "1";
  plain.description = "caf\xC3\xA9\nline";
  config.rules.push_back(plain);
  return config;
}

TEST(CommandApprovalConfigIo, JsonAndYamlRoundTrip) {
  const CommandApprovalConfig config = sample_config();
  auto from_text =
      command_approval_config_from_json_text(command_approval_config_to_json_text(config));
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, config);
  auto from_value = command_approval_config_from_json(command_approval_config_to_json(config));
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, config);
  const std::string yaml = command_approval_config_to_yaml(config);
  auto from_yaml = command_approval_config_from_yaml(yaml);
  ASSERT_TRUE(from_yaml) << from_yaml.error() << "\n" << yaml;
  EXPECT_EQ(*from_yaml, config) << yaml;

  CommandApprovalConfig empty;
  const std::string empty_yaml = command_approval_config_to_yaml(empty);
  EXPECT_EQ(empty_yaml, "defaultAction: ask\nrules: []\n");
  EXPECT_EQ(*command_approval_config_from_yaml(empty_yaml), empty);
}

TEST(CommandApprovalConfigIo, YamlWritesKeysInOrderWithNulls) {
  CommandApprovalConfig config;
  config.rules.push_back(rule("ls *", kAllow));
  EXPECT_EQ(command_approval_config_to_yaml(config),
            "defaultAction: ask\nrules:\n  - id: null\n    pattern: \"ls *\"\n    action: allow\n"
            "    description: null\n    isRegex: false\n");
}

TEST(CommandApprovalConfigIo, YamlReading) {
  auto empty_rules = command_approval_config_from_yaml("defaultAction: allow\nrules:\n");
  ASSERT_TRUE(empty_rules) << empty_rules.error();
  EXPECT_EQ(empty_rules->default_action, CommandDefaultAction::Allow);
  EXPECT_TRUE(empty_rules->rules.empty());

  auto duplicate = command_approval_config_from_yaml("defaultAction: ask\ndefaultAction: deny\n");
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().find("duplicate field `defaultAction`"), std::string::npos)
      << duplicate.error();

  auto bad_action = command_approval_config_from_yaml("rules:\n  - pattern: x\n    action: Ask\n");
  ASSERT_FALSE(bad_action);
  EXPECT_NE(bad_action.error().find("unknown variant `Ask`"), std::string::npos);
}

}  // namespace
}  // namespace zentova::agent
