// The queue and page-write locks span processes: while another process (here flock(1)) holds
// the lock file, a save or an archive waits, and goes on once it is released.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/fs/read_file.hpp"
#include "core/process/process.hpp"
#include "desktop/application/memory_service/memory_app_service.hpp"
#include "desktop/application/memory_service/tests/memory_wiki_fixture.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::memory_service {
namespace {

namespace fs = std::filesystem;

class HeldLockFile {
 public:
  explicit HeldLockFile(const fs::path& lock_file) {
    fs::create_directories(lock_file.parent_path());
    core::ProcessSpec spec;
    spec.program = "flock";
    spec.args = {lock_file.string(), "-c", "echo held; read line"};
    auto child = core::ChildProcess::spawn(spec);
    EXPECT_TRUE(child) << child.error();
    if (!child) return;
    child_.emplace(std::move(*child));
    auto line = child_->read_line(core::Stream::Stdout, {}, std::chrono::seconds(20));
    EXPECT_TRUE(line && *line && **line == "held");
  }
  void release() {
    if (!child_) return;
    child_->close_stdin();
    (void)child_->wait();
  }

 private:
  std::optional<core::ChildProcess> child_;
};

class StoreLocksTest : public testing::Test {
 protected:
  void SetUp() override { fixture::write_fixture_wiki(root()); }
  fs::path root() const { return home_.data_dir() / "zentova_memory"; }
  testsupport::TempHome home_;
};

template <class T>
bool still_running(std::future<T>& future) {
  // Long enough for an unlocked save to finish many times over.
  return future.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
}

TEST_F(StoreLocksTest, ASaveWaitsForTheQueueLockOfAnotherProcess) {
  const auto queue = root() / ".ingest" / "pending-page-reclassifications.json";
  HeldLockFile held(core::StoreLock::lock_path_for(queue));
  MemoryPageUpdateInput edit;
  edit.summary = "Waited";
  auto saving = std::async(std::launch::async,
                           [&] { return memory_service().save_page_edit("fx-tea", edit); });
  EXPECT_TRUE(still_running(saving));
  EXPECT_FALSE(fs::exists(queue));
  held.release();
  ASSERT_TRUE(saving.get());
  EXPECT_THAT(core::read_file(queue).value(), testing::HasSubstr("\"pageId\": \"fx-tea\""));
}

TEST_F(StoreLocksTest, ArchiveAndSaveWaitForThePageWriteLock) {
  HeldLockFile held(root() / ".ingest" / "page-writes.lock");
  auto archiving =
      std::async(std::launch::async, [] { return memory_service().archive("fx-music"); });
  MemoryPageUpdateInput edit;
  edit.summary = "Edited while archived";
  auto saving = std::async(std::launch::async,
                           [&] { return memory_service().save_page_edit("fx-music", edit); });
  EXPECT_TRUE(still_running(archiving));
  EXPECT_TRUE(still_running(saving));
  EXPECT_FALSE(memory_service().get("fx-music")->archived);
  held.release();
  EXPECT_TRUE(archiving.get());
  EXPECT_TRUE(saving.get());
  auto page = memory_service().workspace()->get_page("fx-music").value();
  EXPECT_TRUE(page.archived);
  EXPECT_EQ(page.summary, "Edited while archived");
}

}  // namespace
}  // namespace zentova::app::memory_service
