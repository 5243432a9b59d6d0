#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "modules/zentova-memory/workspace/memory_workspace.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::memory::test {

inline void put(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// No temporary sibling of an atomic write is left anywhere below `root`.
inline void expect_no_temporaries(const std::filesystem::path& root) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

inline unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A workspace whose root and wiki folder live in a fresh temporary folder.
class WikiWorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.root = dir_.path() / "root";
    wiki_ = config_.root / "wiki";
    std::filesystem::create_directories(wiki_);
  }

  MemoryWorkspace workspace() {
    auto ws = MemoryWorkspace::create(config_);
    EXPECT_TRUE(ws);
    return std::move(*ws);
  }

  testsupport::TempDir dir_;
  WorkspaceConfig config_;
  std::filesystem::path wiki_;
};

}  // namespace zentova::memory::test
