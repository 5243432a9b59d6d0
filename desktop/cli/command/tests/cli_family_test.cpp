#include "desktop/cli/command/cli_family.hpp"

#include <gtest/gtest.h>

#include <set>

#include "desktop/cli/command/cli_command.hpp"

namespace zentova::cli {
namespace {

TEST(CliFamilyTest, ThirtyEightFamiliesWithUniqueNamesAnd282Entries) {
  ASSERT_EQ(all_cli_families().size(), 38u);
  std::set<std::string_view> names;
  std::size_t entries = 0;
  for (CliFamily family : all_cli_families()) {
    names.insert(cli_family_name(family));
    EXPECT_EQ(cli_family_from_name(cli_family_name(family)), family);
    EXPECT_FALSE(cli_family_subcommands(family).empty()) << cli_family_name(family);
    std::set<std::string_view> words;
    for (const auto& entry : cli_family_subcommands(family)) {
      EXPECT_TRUE(words.insert(entry.word).second) << entry.word;
      EXPECT_FALSE(entry.description.empty());
    }
    entries += cli_family_subcommands(family).size();
  }
  EXPECT_EQ(names.size(), 38u);
  EXPECT_EQ(entries, 282u);
  EXPECT_EQ(cli_family_name(all_cli_families().front()), "chat");
  EXPECT_EQ(cli_family_name(all_cli_families().back()), "lumtap");
}

TEST(CliFamilyTest, FromNameIsExact) {
  EXPECT_EQ(cli_family_from_name("lumtap"), CliFamily::Lumtap);
  EXPECT_EQ(cli_family_from_name("git-review"), CliFamily::GitReview);
  EXPECT_EQ(cli_family_from_name("self-evolution"), CliFamily::SelfEvolution);
  for (std::string_view miss : {"LUMTAP", "", "Chat", " chat", "chats", "git_review"}) {
    EXPECT_EQ(cli_family_from_name(miss), std::nullopt) << miss;
  }
}

TEST(CliFamilyTest, UnknownSubcommandError) {
  struct Case {
    CliFamily family;
    std::string_view word;
    std::string_view expected;
  };
  const Case cases[] = {
      {CliFamily::Desktop, "x", "Unknown desktop command 'x'. Expected status, or open."},
      {CliFamily::Tools, "x", "Unknown tools command 'x'. Expected list, get, or call."},
      {CliFamily::Chat, "LIST",
       "Unknown chat command 'LIST'. Expected run, send, repl, prepare, resolve-context, "
       "prewarm, close-session, stop, or events."},
      {CliFamily::Evaluations, "it's \"odd\" ",
       "Unknown evaluations command 'it's \"odd\" '. Expected run, or turns."},
      {CliFamily::Providers, "",
       "Unknown providers command ''. Expected list, models, fetch-models, acp-availability, "
       "install-acp, acp-agents, or credentials."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unknown_subcommand_error(c.family, c.word), c.expected);
  }
}

TEST(CliFamilyTest, HasSubcommandIsCaseSensitive) {
  EXPECT_TRUE(cli_family_has_subcommand(CliFamily::Providers, "list"));
  EXPECT_FALSE(cli_family_has_subcommand(CliFamily::Providers, "LIST"));
  EXPECT_FALSE(cli_family_has_subcommand(CliFamily::Providers, "lis"));
}

TEST(CompactLineTest, Cases) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view expected;
  };
  const Case cases[] = {
      {"  a\n\tb  ", 10, "a b"},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
      {"", 5, ""},
      {"   ", 5, ""},
      // Counted in scalar values, not bytes; non-ASCII white space separates words too.
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 3, "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9..."},
      {"a\xC2\xA0\xE3\x80\x80z", 10, "a z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_line(c.text, c.max), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zentova::cli
