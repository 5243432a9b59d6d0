#include "core/fs/atomic_write.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;

unsigned file_mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

std::vector<std::string> temp_siblings(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) names.push_back(name);
  }
  return names;
}

mode_t current_umask() {
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

TEST(AtomicWrite, CreatesAndReplacesFileContent) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  ASSERT_TRUE(atomic_write(target, "first"));
  EXPECT_EQ(read_file(target), "first");
  ASSERT_TRUE(atomic_write(target, std::string("second\0with nul", 15)));
  EXPECT_EQ(read_file(target), std::string("second\0with nul", 15));
  ASSERT_TRUE(atomic_write(target, ""));
  EXPECT_EQ(read_file(target), "");
  EXPECT_TRUE(temp_siblings(dir.path()).empty());
}

// Temporaries of writers that were killed before their rename are removed by the next
// successful write; a live writer's temporary, another file's and foreign names stay.
TEST(AtomicWrite, LeftoverTemporariesOfGoneWritersAreRemoved) {
  TempDir dir;
  const fs::path target = dir.path() / "settings.json";
  // A process that has exited: its pid is free (reuse within the test is not a concern).
  const pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string gone_name = ".settings.json.tmp-" + std::to_string(gone) + "-123";
  const std::vector<std::string> kept = {
      ".settings.json.tmp-1-5",                          // pid 1 is alive
      ".other.json.tmp-" + std::to_string(gone) + "-7",  // another file's temporary
      ".settings.json.tmp-x-7", "settings.json.tmp-" + std::to_string(gone) + "-1"};
  std::ofstream(dir.path() / gone_name) << "half";
  for (const auto& name : kept) std::ofstream(dir.path() / name) << "x";
  ASSERT_TRUE(atomic_write(target, "whole"));
  EXPECT_FALSE(fs::exists(dir.path() / gone_name));
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
  EXPECT_EQ(read_file(target), "whole");
}

TEST(AtomicWrite, TemporaryNameIsHiddenSiblingWithPidAndNanos) {
  const auto pid = std::to_string(::getpid());
  struct Case {
    fs::path target;
    fs::path expected;
  } cases[] = {
      {"/data/app_settings.json", "/data/.app_settings.json.tmp-" + pid + "-42"},
      {"plain.txt", ".plain.txt.tmp-" + pid + "-42"},
      {"/data/sub/..", "/data/sub/.zentova-atomic.tmp-" + pid + "-42"},
      {std::string("/data/bad\xff") + "name", "/data/.zentova-atomic.tmp-" + pid + "-42"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(atomic_temp_path(c.target, 42), c.expected) << c.target;
  }
}

TEST(AtomicWrite, PathsWithoutParentFail) {
  for (const char* path : {"/", ""}) {
    auto result = atomic_write(path, "x");
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().kind(), DomainError::Kind::FileSystemError);
    EXPECT_EQ(result.error().to_string(),
              std::string("File system error: Cannot atomically write to a path with no parent "
                          "directory: ") +
                  path);
  }
}

TEST(AtomicWrite, MissingFolderFailsAtTemporaryFileAndIsNotCreated) {
  TempDir dir;
  const fs::path target = dir.path() / "missing" / "file.json";
  auto result = atomic_write(target, "x");
  ASSERT_FALSE(result);
  const std::string prefix = "File system error: Failed to write temporary file " +
                             (dir.path() / "missing").string() + "/.file.json.tmp-" +
                             std::to_string(::getpid()) + "-";
  EXPECT_EQ(result.error().to_string().rfind(prefix, 0), 0u) << result.error().to_string();
  EXPECT_NE(result.error().to_string().find(": No such file or directory (os error 2)"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST(AtomicWrite, BareFileNameLandsInCurrentFolder) {
  TempDir dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());
  auto result = atomic_write("bare.txt", "here");
  fs::current_path(old_cwd);
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(read_file(dir.path() / "bare.txt"), "here");
}

TEST(AtomicWrite, ModeHandling) {
  TempDir dir;
  const fs::path target = dir.path() / "secret.json";
  ASSERT_TRUE(atomic_write(target, "a", 0600));
  EXPECT_EQ(file_mode(target), 0600u);

  // Without a mode the old mode is not carried over: the new file has the default mode.
  ASSERT_TRUE(atomic_write(target, "b"));
  EXPECT_EQ(file_mode(target), 0666u & ~current_umask());

  // A mode wider than the umask is applied exactly.
  ASSERT_TRUE(atomic_write(target, "c", 0664));
  EXPECT_EQ(file_mode(target), 0664u);
  EXPECT_EQ(read_file(target), "c");
}

TEST(AtomicWrite, FailedRenameLeavesOldTargetAndNoTemporaryFile) {
  TempDir dir;
  // A non-empty folder can't be replaced by a file.
  fs::create_directories(dir.path() / "occupied" / "inner");
  auto result = atomic_write(dir.path() / "occupied", "x", 0600);
  ASSERT_FALSE(result);
  const std::string text = result.error().to_string();
  EXPECT_EQ(text.rfind("File system error: Failed to atomically replace " +
                           (dir.path() / "occupied").string() + " (",
                       0),
            0u)
      << text;
  EXPECT_TRUE(fs::is_directory(dir.path() / "occupied" / "inner"));
  EXPECT_TRUE(temp_siblings(dir.path()).empty());

  // ".." names the parent folder; the write uses the fallback base name and also fails cleanly.
  auto dotdot = atomic_write(dir.path() / "occupied" / "inner" / "..", "x");
  ASSERT_FALSE(dotdot);
  EXPECT_NE(dotdot.error().to_string().find("/.zentova-atomic.tmp-"), std::string::npos);
  EXPECT_TRUE(temp_siblings(dir.path() / "occupied" / "inner").empty());
}

// Each version is large enough that writing it takes several system calls, and carries its
// number at both ends and in the filler, so any mix or cut of two versions is detected.
std::string version_text(int version) {
  std::string text = "BEGIN " + std::to_string(version) + "\n";
  const std::string filler = "line of version " + std::to_string(version) + "\n";
  while (text.size() < 256 * 1024) text += filler;
  return text + "END " + std::to_string(version) + "\n";
}

bool is_complete_version(const std::string& content) {
  if (content.rfind("BEGIN ", 0) != 0) return false;
  const int version = std::atoi(content.c_str() + 6);
  return content == version_text(version);
}

TEST(AtomicWrite, WriterKilledAtRandomMomentsLeavesAWholeVersion) {
  TempDir dir;
  const fs::path target = dir.path() / "store.json";
  ASSERT_TRUE(atomic_write(target, version_text(0)));

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 8000);
  int version = 1;
  for (int round = 0; round < 150; ++round) {
    const int first = version;
    version += 1000;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int v = first;; ++v) {
        if (!atomic_write(target, version_text(v),
                          (v % 2) ? std::optional<std::uint32_t>(0600) : std::nullopt)) {
          ::_exit(3);
        }
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed with exit status " << status;

    const std::string content = read_file(target);
    ASSERT_TRUE(is_complete_version(content))
        << "round " << round << ": partial file of " << content.size() << " bytes";
    // A killed writer may leave its hidden temporary file; nothing ever reads it.
    for (const auto& name : temp_siblings(dir.path())) fs::remove(dir.path() / name);
  }
}

}  // namespace
}  // namespace zentova::core
