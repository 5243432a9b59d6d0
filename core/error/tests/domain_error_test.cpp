#include "core/error/domain_error.hpp"

#include <gtest/gtest.h>

namespace zentova::core {
namespace {

struct DisplayCase {
  DomainError error;
  std::string text;
};

TEST(DomainErrorTest, DisplayTexts) {
  const std::vector<DisplayCase> cases = {
      {DomainError::session_not_found("abc"), "Session not found: abc"},
      {DomainError::not_found(""), "Not found: "},
      {DomainError::no_git_project(""), "No git project found at this directory."},
      {DomainError::no_git_project(" \t "), "No git project found at this directory."},
      {DomainError::no_git_project("  /tmp/x  "),
       "No git project found at this directory:   /tmp/x  "},
      // Blank means Unicode white space, not only ASCII: no-break and ideographic spaces too.
      {DomainError::no_git_project("\u00a0\u3000\u2009\n"),
       "No git project found at this directory."},
      {DomainError::no_git_project("\u00a0/x"), "No git project found at this directory: \u00a0/x"},
      {DomainError::no_git_project("\xff"), "No git project found at this directory: \xff"},
      {DomainError::file_system("disk full"), "File system error: disk full"},
      {DomainError::command_execution("exit 3"), "Command execution failed: exit 3"},
      {DomainError::dangerous_command("rm -rf /"),
       "Blocked: Command contains dangerous pattern 'rm -rf /'"},
      {DomainError::empty_cli_response(), "Empty response from CLI"},
      {DomainError::invalid_input("x"), "Invalid input: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
  }
  EXPECT_EQ(std::string("No git project found at this directory.").size(), 39u);
}

TEST(DomainErrorTest, ResultCarriesError) {
  Result<int> ok = 3;
  Result<int> bad = fail(DomainError::not_found("thing"));
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), DomainError::Kind::NotFound);
}

}  // namespace
}  // namespace zentova::core
