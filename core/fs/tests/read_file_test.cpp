#include "core/fs/read_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

TEST(ReadFile, BytesTextAndCauses) {
  testsupport::TempDir dir;
  const auto binary = dir.path() / "binary";
  std::ofstream(binary, std::ios::binary) << std::string("a\0\xff", 3);

  auto bytes = read_file(binary);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, std::string("a\0\xff", 3));

  auto text = read_utf8_file(binary);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "stream did not contain valid UTF-8");

  EXPECT_EQ(read_file(dir.path() / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir.path()).error(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace zentova::core
