#include <gtest/gtest.h>

#include "desktop/infrastructure/tools/search_operations.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"

// grep_search against the real ripgrep and GNU grep.
namespace zentova::infra::tools {
namespace {

using nlohmann::json;
using search_operations::grep_search_with;
using search_operations::GrepRunOptions;
using test::write_text;
namespace fs = std::filesystem;

class GrepSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(box.folder() / "a.txt", "alpha\n-flag here\nbeta\n");
    write_text(box.folder() / "sub/b.md", "alpha in markdown\n");
    write_text(box.outside() / "secret.txt", "alpha secret\n");
  }
  ToolOutput grep(const json& input, GrepRunOptions options = {}) {
    ToolExecutionContext context{box.folder().string(), std::nullopt, cancel};
    return grep_search_with(input, context, options);
  }
  std::string in_folder(const std::string& relative) const {
    return (fs::canonical(box.folder()) / relative).string();
  }
  test::ToolSandbox box;
  core::CancellationToken cancel;
};

TEST_F(GrepSearchTest, RipgrepSearchesTheConversationFolder) {
  // "." is the conversation's folder, not the program's current directory.
  auto out = grep({{"pattern", "-flag"}, {"path", "."}});
  EXPECT_EQ(out, ToolOutput::success("Search results:\n" + in_folder("a.txt") + ":2:-flag here\n"));
  auto filtered = grep({{"pattern", "alpha"}, {"path", "."}, {"file_pattern", "*.md"}});
  EXPECT_EQ(filtered, ToolOutput::success("Search results:\n" + in_folder("sub/b.md") +
                                          ":1:alpha in markdown\n"));
  auto with_context = grep({{"pattern", "^beta"}, {"path", "a.txt"}, {"context_lines", 1}});
  EXPECT_EQ(with_context, ToolOutput::success("Search results:\n2--flag here\n3:beta\n"));
}

TEST_F(GrepSearchTest, NoMatchesAndRipgrepErrors) {
  EXPECT_EQ(grep({{"pattern", "zzz"}}), ToolOutput::success("No matches found for 'zzz' in ."));
  auto bad = grep({{"pattern", "(unclosed"}, {"path", "."}});
  EXPECT_TRUE(bad.is_error);
  EXPECT_EQ(bad.output.rfind("Error running ripgrep: regex parse error", 0), 0u) << bad.output;
  EXPECT_EQ(grep({{"pattern", ""}}), ToolOutput::error("search pattern is required"));
}

TEST_F(GrepSearchTest, PathsOutsideTheFolderAreRefused) {
  for (const std::string& path :
       std::vector<std::string>{"/etc", box.outside().string(), "../outside"}) {
    auto out = grep({{"pattern", "alpha"}, {"path", path}});
    EXPECT_TRUE(out.is_error) << path;
    EXPECT_NE(out.output.find("is outside the granted folder"), std::string::npos) << out.output;
  }
  box.set_full_access(true);
  auto allowed = grep({{"pattern", "alpha"}, {"path", box.outside().string()}});
  EXPECT_EQ(allowed,
            ToolOutput::success("Search results:\n" + (box.outside() / "secret.txt").string() +
                                ":1:alpha secret\n"));
}

TEST_F(GrepSearchTest, LongOutputStopsAtTheLimit) {
  std::string many;
  for (int i = 0; i < 40; ++i) {
    many.append(200, 'm');
    many.push_back('\n');
  }
  for (int f = 0; f < 20; ++f)
    write_text(box.folder() / "many" / (std::to_string(f) + ".txt"), many);
  auto out = grep({{"pattern", "m"}, {"path", "many"}});
  ASSERT_FALSE(out.is_error);
  const std::string header = "Search results (truncated):\n";
  EXPECT_EQ(out.output.rfind(header, 0), 0u);
  EXPECT_LE(out.output.size(), header.size() + 15'000);
  EXPECT_GT(out.output.size(), header.size() + 14'000);
}

TEST_F(GrepSearchTest, FallsBackToGrepWhenRipgrepCannotStart) {
  GrepRunOptions no_rg;
  no_rg.ripgrep = "zentova-no-such-rg";
  auto out = grep({{"pattern", "-flag"}, {"path", "a.txt"}, {"context_lines", 3}}, no_rg);
  EXPECT_EQ(out, ToolOutput::success("Search results:\n2:-flag here\n"));
  EXPECT_EQ(grep({{"pattern", "zzz"}, {"path", "a.txt"}}, no_rg),
            ToolOutput::success("No matches found for 'zzz' in a.txt"));
  GrepRunOptions neither = no_rg;
  neither.grep = "zentova-no-such-grep";
  auto failed = grep({{"pattern", "x"}}, neither);
  EXPECT_EQ(failed,
            ToolOutput::error("Error running grep: program not found: zentova-no-such-grep"));
}

TEST_F(GrepSearchTest, AStoppedOrLateSearchEnds) {
  // Stand-ins for a search that hangs: one silent, one that prints a line first.
  const fs::path silent = box.outside() / "hang";
  const fs::path chatty = box.outside() / "hang-after-line";
  write_text(silent, "#!/bin/sh\nexec sleep 30\n");
  write_text(chatty, "#!/bin/sh\necho 'a.txt:1:alpha'\nexec sleep 30\n");
  fs::permissions(silent, fs::perms::owner_all);
  fs::permissions(chatty, fs::perms::owner_all);

  GrepRunOptions late;
  late.deadline = std::chrono::milliseconds(300);
  late.ripgrep = silent.string();
  EXPECT_EQ(grep({{"pattern", "alpha"}}, late),
            ToolOutput::error("Error running ripgrep: search stopped after 60 s without results"));
  late.ripgrep = chatty.string();
  EXPECT_EQ(grep({{"pattern", "alpha"}}, late),
            ToolOutput::success("Search results (truncated):\na.txt:1:alpha\n"));

  cancel.cancel();
  EXPECT_EQ(grep({{"pattern", "alpha"}, {"path", "."}}),
            ToolOutput::error("Error running ripgrep: search was stopped"));
}

}  // namespace
}  // namespace zentova::infra::tools
