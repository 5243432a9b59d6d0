#include "helpers/liteparse/page_ranges.hpp"

#include <gtest/gtest.h>

namespace zentova::liteparse {
namespace {

TEST(PageRanges, ListsClippedPagesInOrder) {
  const std::vector<std::pair<std::string, std::vector<int>>> cases{
      {"3", {3}}, {"1-4", {1, 2, 3, 4}}, {"2-100", {2, 3, 4, 5}}, {"9", {}}, {"4,1-2,2", {4, 1, 2}},
  };
  for (const auto& [text, pages] : cases) {
    auto parsed = parse_page_ranges(text, 5);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, pages) << text;
  }
}

TEST(PageRanges, RefusesMalformedParts) {
  for (const char* text : {"", "0", "3-1", "a", "1-", "1,,2", "-2"}) {
    auto parsed = parse_page_ranges(text, 5);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().rfind("invalid page range '", 0), 0u) << parsed.error();
  }
}

}  // namespace
}  // namespace zentova::liteparse
