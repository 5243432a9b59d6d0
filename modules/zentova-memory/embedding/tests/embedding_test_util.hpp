#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// The file's bytes; "<not a file>" for anything else.
inline std::string slurp(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return "<not a file>";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::int64_t mtime_ns(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// A workspace under a temporary folder with page files written through `page`.
class EmbeddingWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.root = dir_.path() / "memory";
    auto ws = MemoryWorkspace::create(config_);
    ASSERT_TRUE(ws) << ws.error().message();
  }

  MemoryWorkspace workspace() const { return *MemoryWorkspace::create(config_); }
  std::filesystem::path index_path() const { return config_.root / "index" / "embeddings.json"; }

  // notes/<id>.md with the given title, body and front matter lines.
  void page(const std::string& id, const std::string& title, const std::string& body,
            const std::string& extra = "") {
    put(config_.root / "wiki" / "notes" / (id + ".md"),
        "---\nid: " + id + "::n\ntitle: " + title + "\nupdatedAt: '2026-01-01T00:00:00+00:00'\n" +
            extra + "---\n" + body + "\n");
  }

  std::vector<WikiPage> pages() const {
    auto loaded = workspace().load_all_pages();
    EXPECT_TRUE(loaded);
    return loaded ? loaded->pages : std::vector<WikiPage>{};
  }

  testsupport::TempDir dir_;
  WorkspaceConfig config_;
};

}  // namespace zentova::memory::test

namespace zentova::memory::test {
inline unsigned mode_of_file(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}
}  // namespace zentova::memory::test

namespace zentova::memory::test {
// Makes `dir` refuse new entries (chmod, or the immutable flag for root, who ignores modes);
// false when that can't be arranged here.
inline bool freeze(const std::filesystem::path& dir) {
  if (::geteuid() != 0) {
    std::filesystem::permissions(
        dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    return true;
  }
  return std::system(("chattr +i '" + dir.string() + "' 2>/dev/null").c_str()) == 0;
}
inline void thaw(const std::filesystem::path& dir) {
  if (::geteuid() == 0) {
    [[maybe_unused]] const int rc =
        std::system(("chattr -i '" + dir.string() + "' 2>/dev/null").c_str());
  }
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
}
}  // namespace zentova::memory::test
