#include "desktop/domain/text_validation.hpp"

#include <gtest/gtest.h>

namespace zentova::domain {
namespace {

TEST(TextValidation, NonemptyTrimmed) {
  EXPECT_EQ(nonempty_trimmed(std::nullopt), std::nullopt);
  EXPECT_EQ(nonempty_trimmed(std::string("  two words \t")), "two words");
  EXPECT_EQ(nonempty_trimmed(std::string("   ")), std::nullopt);
  // U+3000 (ideographic space) and U+00A0 are white space too.
  EXPECT_EQ(nonempty_trimmed(std::string("\u3000x\u00a0")), "x");
  EXPECT_EQ(nonempty_trimmed(std::string("\u3000\u00a0")), std::nullopt);
}

TEST(TextValidation, RequireNonEmpty) {
  const auto blank = require_non_empty("\t ", "name");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(blank.error(), DomainError::invalid_input("name must be non-empty"));
  EXPECT_TRUE(require_non_empty(" a ", "name").has_value());
}

}  // namespace
}  // namespace zentova::domain
