#include "core/fs/read_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Input files named on the command line: a FIFO with no writer is refused at once instead of
// blocking the run, and size is bounded.
TEST(ReadFile, InputFilesAreRegularAndBounded) {
  testsupport::TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir.path() / "big";
  std::ofstream(big) << std::string(2048, 'a');
  const auto small = dir.path() / "small.json";
  std::ofstream(small) << "{\"a\":1}";

  struct Case {
    std::filesystem::path path;
    std::size_t limit;
    std::string error;
  };
  const Case refused[] = {
      {fifo, kMaxInputFileBytes, "not a regular file"},
      {"/dev/zero", kMaxInputFileBytes, "not a regular file"},
      {big, 1024, "larger than 1024 bytes"},
      {dir.path(), kMaxInputFileBytes, "Is a directory (os error 21)"},
      {dir.path() / "missing", kMaxInputFileBytes, "No such file or directory (os error 2)"},
  };
  for (const auto& c : refused) {
    auto read = read_input_file(c.path, c.limit);
    ASSERT_FALSE(read) << c.path;
    EXPECT_EQ(read.error(), c.error) << c.path;
  }
  EXPECT_EQ(read_input_file(small).value_or(""), "{\"a\":1}");
  EXPECT_EQ(read_input_file(big, 2048).value_or("").size(), 2048u);
}

}  // namespace
}  // namespace zentova::core
