#include "core/fs/store_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "core/fs/atomic_write.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::core {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

int read_counter(const fs::path& path) {
  std::ifstream in(path);
  int value = 0;
  in >> value;
  return value;
}

// An unguarded read-modify-write: only the store lock keeps increments from being lost.
Result<void> increment(const fs::path& path) {
  return with_store_lock(path, [&]() -> Result<void> {
    const int value = read_counter(path);
    std::this_thread::yield();
    return atomic_write(path, std::to_string(value + 1));
  });
}

TEST(StoreLock, SerialisesThreads) {
  TempDir dir;
  const fs::path counter = dir.path() / "counter.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) ASSERT_TRUE(increment(counter));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(read_counter(counter), 800);
  EXPECT_TRUE(fs::exists(StoreLock::lock_path_for(counter)));
}

TEST(StoreLock, SerialisesProcesses) {
  TempDir dir;
  // Different spellings of one path share the lock.
  const fs::path counter = dir.path() / "counter.json";
  const fs::path other_spelling = dir.path() / "." / "sub" / ".." / "counter.json";
  fs::create_directories(dir.path() / "sub");
  std::vector<pid_t> children;
  for (int p = 0; p < 4; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 100; ++i) {
        if (!increment(p % 2 ? counter : other_spelling)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_counter(counter), 400);
}

TEST(StoreLock, ResultShapes) {
  TempDir dir;
  const fs::path file = dir.path() / "nested" / "store.json";

  // Plain value: wrapped in Result; the lock file's folder is created.
  auto plain = with_store_lock(file, [] { return 7; });
  static_assert(std::is_same_v<decltype(plain), Result<int>>);
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, 7);

  // Result<T, std::string> passes through unchanged.
  auto text =
      with_store_lock(file, []() -> Result<int, std::string> { return fail(std::string("no")); });
  static_assert(std::is_same_v<decltype(text), Result<int, std::string>>);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "no");

  auto nothing = with_store_lock(file, [] {});
  static_assert(std::is_same_v<decltype(nothing), Result<void>>);
  EXPECT_TRUE(nothing);

  // The lock is released after each call.
  auto again = StoreLock::acquire(file);
  ASSERT_TRUE(again);
}

TEST(StoreLock, LockFailureIsReported) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  const fs::path impossible = dir.path() / "plain-file" / "store.json";

  auto domain = with_store_lock(impossible, [] { return 1; });
  ASSERT_FALSE(domain);
  EXPECT_EQ(
      domain.error().to_string().rfind(
          "File system error: Failed to open store lock " + impossible.string() + ".lock: ", 0),
      0u)
      << domain.error().to_string();

  auto text = with_store_lock(impossible, []() -> Result<int, std::string> { return 1; });
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().rfind("File system error: Failed to open store lock", 0), 0u);

  // A failed attempt does not leave the path locked.
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] { EXPECT_FALSE(StoreLock::acquire(impossible)); });
  }
  for (auto& thread : threads) thread.join();
}

TEST(StoreLock, ReleasedOnAnotherThread) {
  TempDir dir;
  const fs::path file = dir.path() / "store.json";
  auto lock = StoreLock::acquire(file);
  ASSERT_TRUE(lock);
  std::thread([held = std::move(*lock)]() mutable { StoreLock released = std::move(held); }).join();
  EXPECT_TRUE(StoreLock::acquire(file));
}

}  // namespace
}  // namespace zentova::core
