#include "desktop/infrastructure/settings/secret_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempHome;

unsigned mode_of(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(SecretBackendChoice, EnvironmentWordsSelectTheStore) {
  const struct {
    std::optional<std::string_view> value;
    bool file;
  } cases[] = {{" File ", true},     {"FALLBACK", true},  {"file", true},
               {" fallback ", true}, {"keychain", false}, {"os", false},
               {"", false},          {"files", false},    {std::nullopt, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(secret_backend_selects_file(c.value), c.file) << (c.value ? *c.value : "<unset>");
  }
}

TEST(SecretBackendChoice, ResolvedStoreReportsItsKind) {
  TempHome home;
  {
    ScopedEnv env(SECRET_STORE_BACKEND_ENV, "FILE");
    EXPECT_EQ(resolve_secret_store("svc", home.path() / "s.json")->backend_kind(), "file-fallback");
  }
  ScopedEnv env(SECRET_STORE_BACKEND_ENV, "keychain");
  EXPECT_EQ(resolve_secret_store("svc", home.path() / "s.json")->backend_kind(), "keychain");
}

class FileStoreTest : public ::testing::Test {
 protected:
  TempHome home;
  fs::path path = home.path() / "nested" / "credential_secrets.json";
  FileSecretStore store{path};
};

TEST_F(FileStoreTest, FirstSetCreatesFolderAndPrivateFileLastRemoveDeletesIt) {
  ASSERT_TRUE(store.set("b", "two"));
  ASSERT_TRUE(store.set("a", "one"));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(read_file(path), "{\n  \"a\": \"b25l\",\n  \"b\": \"dHdv\"\n}");
  ASSERT_TRUE(store.remove("a"));
  ASSERT_TRUE(store.remove("b"));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(*store.get("a"), std::nullopt);
}

TEST_F(FileStoreTest, RemovingAnUnknownNameLeavesTheFileUntouched) {
  ASSERT_TRUE(store.set("a", "one"));
  const auto before = fs::last_write_time(path);
  const auto bytes = read_file(path);
  ASSERT_TRUE(store.remove("zzz"));
  EXPECT_EQ(read_file(path), bytes);
  EXPECT_EQ(fs::last_write_time(path), before);
}

TEST_F(FileStoreTest, AwkwardValuesRoundTrip) {
  for (std::string value : {std::string("quote \" back \\ slash"), std::string("line\nbreak"),
                            std::string("ünïcødé ✓"), std::string()}) {
    ASSERT_TRUE(store.set("k", value));
    EXPECT_EQ(*store.get("k"), value);
  }
}

TEST_F(FileStoreTest, BadBase64FailsForItsNameOnly) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << R"({"bad": "not base64!", "good": "b2s="})";
  auto bad = store.get("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind(
                "File system error: Failed to decode fallback secret 'bad': ", 0),
            0u);
  EXPECT_EQ(*store.get("good"), std::optional<std::string>("ok"));
}

TEST_F(FileStoreTest, DamagedFileReadsAsEmptyButIsNeverOverwritten) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "{ this is not json";
  EXPECT_EQ(*store.get("anything"), std::nullopt);
  auto set = store.set("new", "value");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().to_string().find("Failed to parse fallback secret file"),
            std::string::npos);
  EXPECT_FALSE(store.remove("new"));
  EXPECT_EQ(read_file(path), "{ this is not json");
}

TEST_F(FileStoreTest, TwoStoresOnOneFileKeepEachOthersWrites) {
  FileSecretStore other(path);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      FileSecretStore& s = t % 2 ? other : store;
      for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(s.set("k" + std::to_string(t) + "_" + std::to_string(i), "v"));
      }
    });
  }
  for (auto& w : writers) w.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(store.get("k" + std::to_string(t) + "_" + std::to_string(i))->has_value());
    }
  }
}

}  // namespace
}  // namespace zentova::infra
