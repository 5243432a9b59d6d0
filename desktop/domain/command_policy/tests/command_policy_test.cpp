#include "desktop/domain/command_policy/command_policy.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "desktop/domain/command_policy/tests/command_policy_cases.hpp"

namespace zentova::domain {
namespace {

using testing::policy_cases;

std::string describe(const CommandVerdict& verdict) {
  if (verdict.is_allowed()) return "allow";
  return std::string(command_deny_kind_name(verdict.denial->kind));
}

std::string expected_text(const std::optional<CommandDenyKind>& kind) {
  return kind ? std::string(command_deny_kind_name(*kind)) : "allow";
}

std::string single_quoted(const std::string& line) {
  std::string out = "'";
  for (char c : line) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

TEST(CommandPolicyTest, TableOfLinesGivesTheExpectedVerdictAndKind) {
  for (const auto& row : policy_cases()) {
    EXPECT_EQ(describe(default_command_policy().evaluate(row.line)), expected_text(row.kind))
        << "line: " << row.line;
  }
}

TEST(CommandPolicyTest, DeniedRowsStayDeniedUnderSudoSubshellAndNestedShell) {
  for (const auto& row : policy_cases()) {
    if (!row.kind) continue;
    const std::string line = row.line;
    for (const std::string& wrapped :
         {"sudo " + line, "( " + line + " )", "bash -c " + single_quoted(line)}) {
      EXPECT_FALSE(default_command_policy().evaluate(wrapped).is_allowed()) << wrapped;
    }
  }
}

TEST(CommandPolicyTest, SegmentTextIsTheLowerCasedWordsWithRedirectionMarkers) {
  const auto verdict = default_command_policy().evaluate("echo ok; CAT Img 2>> /DEV/SDA  now");
  ASSERT_TRUE(verdict.denial);
  EXPECT_EQ(verdict.denial->kind, CommandDenyKind::RedirectToBlockDevice);
  EXPECT_EQ(verdict.denial->segment, "cat img > /dev/sda now");

  const auto nested = default_command_policy().evaluate("find . -exec rm -rf {} +");
  ASSERT_TRUE(nested.denial);
  EXPECT_EQ(nested.denial->segment, "rm -rf {}");
  EXPECT_EQ(describe(default_command_policy().evaluate("{ rm -rf x; }")), "RmRecursiveForce");

  const auto whole_line = default_command_policy().evaluate("curl x | sh");
  ASSERT_TRUE(whole_line.denial);
  EXPECT_FALSE(whole_line.denial->segment.has_value());
}

TEST(CommandPolicyTest, FiveNestedShellsAreFollowedAndTheSixthIsRefused) {
  auto nest = [](int levels, const std::string& inner) {
    std::string line = inner;
    for (int i = 0; i < levels; ++i) line = "bash -c " + single_quoted(line);
    return line;
  };
  EXPECT_TRUE(default_command_policy().evaluate(nest(5, "ls")).is_allowed());
  EXPECT_EQ(describe(default_command_policy().evaluate(nest(6, "ls"))), "NestingTooDeep");
  EXPECT_EQ(describe(default_command_policy().evaluate(nest(5, "rm -rf x"))), "RmRecursiveForce");
}

TEST(CommandPolicyTest, TokeniserSplitsAtOperatorsAndKeepsQuotedTextTogether) {
  auto segments = split_segments("a'b c'd | e && f\\\ng >&2 x${Y}z");
  ASSERT_TRUE(segments);
  ASSERT_EQ(segments->size(), 3u);
  EXPECT_EQ(segments->at(0).tokens, (std::vector<Token>{{TokenKind::Word, "ab cd"}}));
  EXPECT_EQ(segments->at(0).connector, Connector::Pipe);
  EXPECT_EQ(segments->at(1).connector, Connector::Sequence);
  EXPECT_EQ(segments->at(2).tokens, (std::vector<Token>{{TokenKind::Word, "fg"},
                                                        {TokenKind::Redirect, {}},
                                                        {TokenKind::Word, "2"},
                                                        {TokenKind::Word, "x${Y}z"}}));
  EXPECT_EQ(segments->at(2).connector, Connector::End);
  EXPECT_FALSE(split_segments("echo \"a\\").has_value());
}

TEST(CommandPolicyTest, LowerCasingIsUnicodeAndInvalidBytesReadAsReplacement) {
  EXPECT_EQ(lower_case_command_text("RM ÄÖ ΣΑ"), "rm äö σα");
  EXPECT_EQ(lower_case_command_text(std::string("a\xff") + "B"),
            "a\xEF\xBF\xBD"
            "b");
  // A full-width capital is still a different program; only case is folded.
  EXPECT_TRUE(default_command_policy().evaluate("ＲＭ -rf x").is_allowed());
  EXPECT_EQ(describe(default_command_policy().evaluate("RM\u00a0-RF\u3000X")), "RmRecursiveForce");
}

TEST(CommandPolicyTest, PathCollapsingFoldsRepeatedSlashesAndDotSteps) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"//dev//sda", "/dev/sda"},
                                                                  {"/dev/./sda", "/dev/sda"},
                                                                  {"/.", "/"},
                                                                  {"./a", "./a"},
                                                                  {"/a/../b", "/a/../b"},
                                                                  {"a/.b", "a/.b"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(collapse_path_dots(in), out) << in;
}

TEST(CommandPolicyTest, HugeAndHostileLinesEndWithAVerdict) {
  const auto& policy = default_command_policy();
  std::string big;
  while (big.size() < (1u << 20)) big += "echo hello world; ";
  EXPECT_TRUE(policy.evaluate(big).is_allowed());
  EXPECT_FALSE(policy.evaluate(big + "rm -rf x").is_allowed());
  EXPECT_TRUE(policy.evaluate(std::string(100000, '(')).is_allowed());
  EXPECT_TRUE(policy.evaluate(std::string(100000, '`')).is_allowed());
  std::string substitutions;
  for (int i = 0; i < 100000; ++i) substitutions += "$(";
  EXPECT_TRUE(policy.evaluate(substitutions).is_allowed());
  EXPECT_TRUE(policy.evaluate(std::string("ls \xc3\x28 \xff\xfe \xed\xa0\x80")).is_allowed());
  std::string options = "xargs";
  while (options.size() < (1u << 20)) options += " -q a";
  EXPECT_EQ(describe(policy.evaluate(options + " rm -rf x")), "Unparseable");
  std::string wrappers;
  while (wrappers.size() < (1u << 20)) wrappers += "nice -n 1 ";
  EXPECT_FALSE(policy.evaluate(wrappers + "rm -rf x").is_allowed());
  std::string nested = "ls";
  for (int i = 0; i < 5; ++i) nested = "xargs -q a -q b -q c " + nested;
  EXPECT_TRUE(policy.evaluate(nested).is_allowed());
}

// Deterministic mutation test: mutated table lines never crash, get the same verdict twice, and
// the policy's verdict does not depend on anything but the text.
TEST(CommandPolicyTest, MutatedLinesAlwaysGetOneStableVerdict) {
  std::mt19937 random(20261217);
  const std::string alphabet = "abcdefrmsuxhv-/ ;|&()<>{}$`'\"\\\n*~=0123456789.RMSUDO:\t";
  std::vector<std::string> corpus;
  for (const auto& row : policy_cases()) corpus.emplace_back(row.line);
  const auto& policy = default_command_policy();
  for (int i = 0; i < 100000; ++i) {
    std::string line = corpus[random() % corpus.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = line.empty() ? 0 : random() % (line.size() + 1);
      switch (random() % 6) {
        case 0:
          line.insert(at, 1, alphabet[random() % alphabet.size()]);
          break;
        case 1:
          if (at < line.size()) line.erase(at, 1);
          break;
        case 2:
          line.insert(at, 1, static_cast<char>(0x80 + random() % 0x80));
          break;
        case 3:
          line.insert(at, corpus[random() % corpus.size()]);
          break;
        case 4:
          if (at < line.size()) line[at] = alphabet[random() % alphabet.size()];
          break;
        default:
          line = line.substr(0, at) + line.substr(0, at);
      }
    }
    const auto first = policy.evaluate(line);
    const auto second = policy.evaluate(line);
    ASSERT_EQ(first, second) << line;
  }
}

}  // namespace
}  // namespace zentova::domain
