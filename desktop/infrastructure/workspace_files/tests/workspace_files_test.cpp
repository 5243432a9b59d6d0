#include "desktop/infrastructure/workspace_files/workspace_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testsupport/temp_home.hpp"

namespace zentova::infra::workspace_files {
namespace {

namespace fs = std::filesystem;

struct AgentFileTest : testing::Test {
  testsupport::TempDir dir;
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
  }
};

TEST_F(AgentFileTest, TakesTheFirstNameThatExists) {
  auto none = read_agent_file_info(dir.path());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  write("CLAUDE.md", "c");
  write("AGENTS.md", "agents");
  auto found = read_agent_file_info(dir.path());
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "AGENTS.md");
  EXPECT_EQ((*found)->content, "agents");
  EXPECT_EQ((*found)->path, (dir.path() / "AGENTS.md").string());

  // A dangling link counts as missing.
  fs::create_symlink(dir.path() / "gone", dir.path() / "AGENT.md");
  EXPECT_EQ((*read_agent_file_info(dir.path()))->name, "AGENTS.md");
}

TEST_F(AgentFileTest, RefusesWhatIsNotASmallTextFile) {
  struct Case {
    std::function<void(const fs::path&)> make;
    std::string error;
  };
  const std::vector<Case> cases{
      {[](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "Failed to read AGENT.md: not a regular file"},
      {[](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "Failed to read AGENT.md: not a regular file"},
      {[](const fs::path& p) { fs::create_directory(p); },
       "Failed to read AGENT.md: Is a directory"},
      {[](const fs::path& p) { std::ofstream(p, std::ios::binary) << "ok \xff\xfe"; },
       "Failed to read AGENT.md: stream did not contain valid UTF-8"},
      {[](const fs::path& p) { fs::resize_file((std::ofstream(p), p), kMaxAgentFileBytes + 1); },
       "Failed to read AGENT.md: file is too large (16777217 bytes)"},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "AGENT.md";
    fs::remove_all(path);
    c.make(path);
    auto read = read_agent_file_info(dir.path());
    ASSERT_FALSE(read) << c.error;
    EXPECT_EQ(read.error().rfind(c.error, 0), 0u) << read.error();
  }
  fs::remove_all(dir.path() / "AGENT.md");
  std::ofstream(dir.path() / "AGENT.md", std::ios::binary) << std::string(kMaxAgentFileBytes, 'a');
  auto largest = read_agent_file_info(dir.path());
  ASSERT_TRUE(largest) << largest.error();
  EXPECT_EQ((*largest)->content.size(), kMaxAgentFileBytes);
}

}  // namespace
}  // namespace zentova::infra::workspace_files
