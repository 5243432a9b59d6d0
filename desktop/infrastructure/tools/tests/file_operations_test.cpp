#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/infrastructure/tools/anchored_fs.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"

namespace zentova::infra::tools {
namespace {

using nlohmann::json;
using test::read_text;
using test::ToolSandbox;
using test::write_text;
namespace fs = std::filesystem;

class FileToolsTest : public ::testing::Test {
 protected:
  ToolOutput run(std::string_view tool, const json& input) { return box.run(tool, input); }
  std::string canonical(const std::string& relative) const {
    return (fs::canonical(box.folder()) / relative).string();
  }
  ToolSandbox box;
};

TEST_F(FileToolsTest, ReadFileCutsAtTheLimitOnACharacterBoundary) {
  struct Case {
    std::string content;
    std::string expected;
  };
  const std::string fifty(50'000, 'a');
  const std::string cut_euro = std::string(49'999, 'a') + "\xE2\x82\xAC" + "tail";
  const std::vector<Case> cases{
      {fifty, fifty},
      {fifty + "b", "File content (truncated to 50000 chars):\n" + fifty},
      // The euro sign straddles byte 50,000: the cut steps back before it.
      {cut_euro, "File content (truncated to 50000 chars):\n" + std::string(49'999, 'a')},
      {"", ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    write_text(box.folder() / "t.txt", cases[i].content);
    auto out = run("read_file", {{"path", "t.txt"}});
    EXPECT_FALSE(out.is_error) << i << out.output.substr(0, 200);
    EXPECT_EQ(out.output, cases[i].expected) << i;
  }
}

TEST_F(FileToolsTest, ReadFileChecksTheWholeFileForUtf8) {
  std::string two_mb(2 * 1024 * 1024, 'x');
  two_mb[1024 * 1024] = '\xFF';
  write_text(box.folder() / "bad.txt", two_mb);
  // A character split across the 64 KB read chunks is still valid.
  std::string straddle(64 * 1024 - 1, 'y');
  straddle += "\xC3\xA9 end";
  write_text(box.folder() / "straddle.txt", straddle);
  write_text(box.folder() / "cut.txt", "abc\xE2\x82");

  const std::string binary =
      "Error reading file: stream did not contain valid UTF-8. This appears to be a binary file.";
  EXPECT_EQ(run("read_file", {{"path", "bad.txt"}}), ToolOutput::error(binary));
  EXPECT_EQ(run("read_file", {{"path", "cut.txt"}}), ToolOutput::error(binary));
  auto ok = run("read_file", {{"path", "straddle.txt"}});
  EXPECT_FALSE(ok.is_error);
  EXPECT_EQ(ok.output.rfind("File content (truncated to 50000 chars):\n", 0), 0u);
}

TEST_F(FileToolsTest, ReadFileErrors) {
  EXPECT_EQ(run("read_file", {{"path", "  "}}),
            ToolOutput::error("Error reading file: path is required"));
  EXPECT_EQ(run("read_file", {{"path", 5}}),
            ToolOutput::error("Error reading file: path is required"));
  EXPECT_EQ(run("read_file", {{"path", "missing.txt"}}),
            ToolOutput::error("Error reading file: No such file or directory (os error 2)"));
  EXPECT_EQ(run("read_file", {{"path", "/etc/hostname"}}).output,
            "Access denied: '/etc/hostname' is outside the granted folder '" +
                fs::canonical(box.folder()).string() +
                "'. Enable Full Access / YOLO mode to allow paths outside the folder.");
}

TEST_F(FileToolsTest, PdfPageWindowErrorsComeBeforeExtraction) {
  write_text(box.folder() / "doc.bin", "%PDF-1.4 not really");
  const std::vector<std::pair<json, std::string>> cases{
      {{{"path", "doc.bin"}, {"start_page", 5}, {"end_page", 4}},
       "Error reading PDF: end_page must be >= start_page"},
      {{{"path", "doc.bin"}, {"start_page", 1}, {"end_page", 101}},
       "Error reading PDF: requested page range is too large (>100 pages). Read in batches "
       "using start_page/end_page."},
  };
  for (const auto& [input, message] : cases) {
    EXPECT_EQ(run("read_file", input), ToolOutput::error(message)) << input.dump();
  }
}

TEST_F(FileToolsTest, WriteFileCreatesFoldersAndKeepsTheMode) {
  auto out = run("write_file", {{"path", "a/b/new.txt"}, {"content", "héllo"}});
  EXPECT_EQ(out, ToolOutput::success("Successfully wrote 6 bytes to " + canonical("a/b/new.txt")));
  EXPECT_EQ(read_text(box.folder() / "a/b/new.txt"), "héllo");

  write_text(box.folder() / "script.sh", "old");
  ::chmod((box.folder() / "script.sh").c_str(), 0750);
  EXPECT_FALSE(run("write_file", {{"path", "script.sh"}, {"content", "new"}}).is_error);
  EXPECT_EQ(read_text(box.folder() / "script.sh"), "new");
  EXPECT_EQ(test::file_mode(box.folder() / "script.sh"), 0750u);
  // Only the file itself is left: no temporary sibling.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(box.folder())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(FileToolsTest, FullAccessWriteReplacesTheTargetOfAFinalLink) {
  box.set_full_access(true);
  write_text(box.outside() / "target.txt", "before");
  fs::create_symlink(box.outside() / "target.txt", box.folder() / "link.txt");
  EXPECT_FALSE(
      run("write_file", {{"path", (box.folder() / "link.txt").string()}, {"content", "after"}})
          .is_error);
  EXPECT_TRUE(fs::is_symlink(box.folder() / "link.txt"));
  EXPECT_EQ(read_text(box.outside() / "target.txt"), "after");
}

TEST_F(FileToolsTest, ALinkSwappedInAfterResolvingIsRefused) {
  fs::create_directories(box.folder() / "sub");
  write_text(box.outside() / "f.txt", "secret");
  auto resolved = file_operations::resolve_tool_path(box.folder().string(), "sub/f.txt");
  ASSERT_TRUE(resolved.has_value());
  // Between the check and the open, "sub" becomes a link to the outside folder.
  fs::remove(box.folder() / "sub");
  fs::create_symlink(box.outside(), box.folder() / "sub");

  auto opened = anchored::open_file(*resolved, O_RDONLY);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().escaped);
  EXPECT_EQ(anchored::describe(*resolved, opened.error()),
            file_operations::outside_folder_message("sub/f.txt", fs::canonical(box.folder())));
  auto written = anchored::write_file_atomically(*resolved, "overwrite");
  ASSERT_FALSE(written.has_value());
  EXPECT_TRUE(written.error().escaped);
  EXPECT_EQ(read_text(box.outside() / "f.txt"), "secret");
}

TEST_F(FileToolsTest, EditFileNeedsExactlyOneOccurrence) {
  struct Case {
    std::string content, old_text;
    json new_text;
    std::string message;
    bool is_error;
    std::string after;
  };
  const std::vector<Case> cases{
      {"one two", "three", "x",
       "old_text not found in file. Make sure to match exactly including whitespace.", true,
       "one two"},
      {"one two", "two", "2", "", false, "one 2"},
      {"ab ab", "ab", "x",
       "old_text appears 2 times in file. Please provide more context to make it unique.", true,
       "ab ab"},
      {"aaa", "aa", "b", "", false, "ba"},  // occurrences do not overlap
      {"keep drop", " drop", nullptr, "", false, "keep"},
  };
  for (const auto& c : cases) {
    write_text(box.folder() / "e.txt", c.content);
    json input{{"path", "e.txt"}, {"old_text", c.old_text}};
    if (!c.new_text.is_null()) input["new_text"] = c.new_text;
    auto out = run("edit_file", input);
    EXPECT_EQ(out.is_error, c.is_error) << c.content << " / " << c.old_text;
    if (c.is_error) {
      EXPECT_EQ(out.output, c.message);
    }
    EXPECT_EQ(read_text(box.folder() / "e.txt"), c.after);
  }
  EXPECT_EQ(run("edit_file", {{"path", "e.txt"}, {"old_text", "keep"}, {"new_text", "k"}}).output,
            "Successfully edited " + canonical("e.txt") + ". Replaced 4 chars with 1 chars.");
  EXPECT_EQ(run("edit_file", {{"path", "e.txt"}}),
            ToolOutput::error("path and old_text are required"));
}

TEST_F(FileToolsTest, EditFileRefusesFilesOver64MiB) {
  const fs::path big = box.folder() / "big.txt";
  write_text(big, "");
  fs::resize_file(big, 64ull * 1024 * 1024 + 1);  // sparse: nothing is written to disk
  EXPECT_EQ(run("edit_file", {{"path", "big.txt"}, {"old_text", "x"}}),
            ToolOutput::error("Error reading file: file is too large to edit (67108865 bytes)"));
}

TEST_F(FileToolsTest, ListDirectory) {
  fs::create_directories(box.folder() / "empty");
  fs::create_directories(box.folder() / "d");
  write_text(box.folder() / "d/.hidden", "");
  fs::create_symlink(box.folder() / "empty", box.folder() / "d/to_dir");
  fs::create_symlink(box.folder() / "nowhere", box.folder() / "d/broken");
  EXPECT_EQ(run("list_directory", {{"path", "empty"}}), ToolOutput::success("Directory is empty"));
  auto out = run("list_directory", {{"path", "d"}});
  ASSERT_FALSE(out.is_error);
  std::vector<std::string> lines;
  std::stringstream stream(out.output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[dir] to_dir", "[file] .hidden", "[file] broken"}));
  EXPECT_EQ(run("list_directory", {{"path", "nope"}}),
            ToolOutput::error("Error listing directory: No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace zentova::infra::tools
