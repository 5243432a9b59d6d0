#include "desktop/infrastructure/repositories/zentova_session_todos_repository.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/fs/atomic_write.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

struct TodosFixture : testing::Test {
  testsupport::TempDir dir{"zentova-todos"};
  ZentovaSessionTodosRepository repo{dir.path() / "v1"};

  static std::vector<SessionTodoSnapshot> items(std::string tag) {
    return {{"1", "write " + tag, "pending"}, {"2", "ship", "in_progress"}};
  }
  std::vector<std::string> stored_ids() {
    std::vector<std::string> ids;
    const auto file = repo.read_file();
    for (const auto& [id, plan] : file->plans) ids.push_back(id);
    return ids;
  }
};

TEST_F(TodosFixture, SaveTrimsIdReplacesAndRemoves) {
  ASSERT_TRUE(repo.save_plan("  abc  ", items("a"), 1000));
  auto file = repo.read_file();
  ASSERT_EQ(file->plans.size(), 1u);
  EXPECT_EQ(file->plans.at("abc").session_id, "abc");
  EXPECT_EQ(file->plans.at("abc").updated_at_ms, 1000u);

  ASSERT_TRUE(repo.save_plan("abc", {{"9", "only", "done"}}, 2000));
  EXPECT_EQ(repo.read_file()->plans.at("abc").todos,
            (std::vector<SessionTodoSnapshot>{{"9", "only", "done"}}));
  ASSERT_TRUE(repo.save_plan("abc", {}, 3000));
  EXPECT_TRUE(repo.read_file()->plans.empty());
  // An empty list for an unknown session still writes the file.
  ASSERT_TRUE(repo.save_plan("nobody", {}, 4000));
  EXPECT_EQ(testsupport::read_file(repo.file_path()), "{\n  \"version\": 1,\n  \"plans\": {}\n}");
}

TEST_F(TodosFixture, PlansInByteOrderAndAStableFile) {
  for (const char* id : {"b", "a", "B"}) ASSERT_TRUE(repo.save_plan(id, items(id), 7));
  EXPECT_THAT(stored_ids(), testing::ElementsAre("B", "a", "b"));
  const std::string text = testsupport::read_file(repo.file_path());
  EXPECT_EQ(session_todos_file_text(*parse_session_todos_file(text)), text);
  EXPECT_THAT(text, testing::HasSubstr(
                        "\"B\": {\n      \"sessionId\": \"B\",\n      \"todos\": [\n        {\n"
                        "          \"id\": \"1\",\n          \"content\": \"write B\",\n"
                        "          \"status\": \"pending\"\n        },"));
  struct stat info {};
  ASSERT_EQ(::stat(repo.file_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TodosFixture, BlankIdCreatesNothing) {
  auto refused = repo.save_plan(" \t", items("x"), 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Invalid input: session_id must be non-empty to persist a plan");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "v1"));
}

TEST_F(TodosFixture, UnreadableFilesLoadEmptyAndAreKeptAsideOnSave) {
  std::filesystem::create_directories(repo.file_path().parent_path());
  for (const char* text : {"{not json", R"({"plans":{}})", R"({"version":1,"plans":{"a":{}}})"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(core::atomic_write(repo.file_path(), text, 0600));
    EXPECT_TRUE(repo.read_file()->plans.empty());
  }
  ASSERT_TRUE(repo.save_plan("s", items("s"), 5));
  std::vector<std::string> kept;
  for (const auto& entry : std::filesystem::directory_iterator(repo.file_path().parent_path())) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("session_todos.json.corrupt-"))
      kept.push_back(testsupport::read_file(entry.path()));
  }
  EXPECT_EQ(kept, (std::vector<std::string>{R"({"version":1,"plans":{"a":{}}})"}));
  EXPECT_THAT(stored_ids(), testing::ElementsAre("s"));

  // A newer version number reads normally and is written back as 1.
  ASSERT_TRUE(core::atomic_write(repo.file_path(), R"({"version":2,"plans":{}})", 0600));
  ASSERT_TRUE(repo.save_plan("t", items("t"), 6));
  EXPECT_EQ(repo.read_file()->version, 1u);
}

}  // namespace
}  // namespace zentova::infra
