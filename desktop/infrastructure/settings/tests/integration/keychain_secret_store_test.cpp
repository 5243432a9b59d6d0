// The keyring backend against a real Secret Service: a private D-Bus session with
// gnome-keyring-daemon, started by the outer test. Skipped when those programs are missing.
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/process/process.hpp"
#include "desktop/infrastructure/settings/secret_store.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra {
namespace {

constexpr const char* kInnerVariable = "ZENTOVA_KEYRING_TEST_INNER";

bool on_path(const char* program) {
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    if (::access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

TEST(KeychainSecretStore, RunsUnderAPrivateKeyring) {
  if (std::getenv(kInnerVariable) != nullptr) GTEST_SKIP() << "inner run";
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
  }
  testsupport::TempDir home;
  core::ProcessSpec spec;
  spec.program = "dbus-run-session";
  spec.args = {"--", "sh", "-c",
               "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
               "exec \"$0\" --gtest_filter='KeychainInner.*'",
               self_path()};
  spec.env =
      std::map<std::string, std::string>{{"HOME", home.path().string()},
                                         {"PATH", "/usr/bin:/bin"},
                                         {kInnerVariable, "1"},
                                         {"ZENTOVA_LOG_PATH", (home.path() / "log").string()}};
  spec.timeout = std::chrono::seconds(120);
  auto out = core::run_process(spec);
  ASSERT_TRUE(out) << out.error();
  if (out->exit_code != 0 && out->stdout_text.find("[ RUN      ]") == std::string::npos) {
    GTEST_SKIP() << "the keyring session could not start: " << out->stderr_text;
  }
  EXPECT_EQ(out->exit_code, 0) << out->stdout_text << out->stderr_text;
  EXPECT_NE(out->stdout_text.find("[  PASSED  ] 3 tests"), std::string::npos) << out->stdout_text;
}

class KeychainInner : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv(kInnerVariable) == nullptr) GTEST_SKIP() << "runs inside the keyring session";
  }
  const std::string service = "com.zentova.test." + std::to_string(::getpid());
  const SecretSchema schema = {"com.zentova.SecretStore",
                               SECRET_SCHEMA_DONT_MATCH_NAME,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};

  void put(const char* account, const char* secret) {
    GError* error = nullptr;
    secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "test", secret, nullptr, &error,
                               "service", service.c_str(), "account", account, nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
  }
  bool exists(const char* account) {
    gchar* found = secret_password_lookup_sync(&schema, nullptr, nullptr, "service",
                                               service.c_str(), "account", account, nullptr);
    const bool present = found != nullptr;
    if (found) secret_password_free(found);
    return present;
  }
};

TEST_F(KeychainInner, SetGetRemoveKeepOneAggregateItem) {
  auto store = make_keychain_secret_store(service);
  EXPECT_EQ(store->backend_kind(), "keychain");
  EXPECT_EQ(*store->get("a"), std::nullopt);
  ASSERT_TRUE(store->set("a", "quote \" line\nünï"));
  ASSERT_TRUE(store->set("b", "two"));
  EXPECT_EQ(*store->get("a"), std::optional<std::string>("quote \" line\nünï"));
  EXPECT_TRUE(exists(KEYCHAIN_AGGREGATE_ACCOUNT));
  EXPECT_FALSE(exists("a"));
  ASSERT_TRUE(store->remove("a"));
  ASSERT_TRUE(store->remove("never-stored"));
  EXPECT_EQ(*store->get("a"), std::nullopt);
  EXPECT_EQ(*store->get("b"), std::optional<std::string>("two"));
}

TEST_F(KeychainInner, LegacyItemIsImportedAndRemoved) {
  put("legacy", "old-value");
  auto store = make_keychain_secret_store(service);
  EXPECT_EQ(*store->get("legacy"), std::optional<std::string>("old-value"));
  EXPECT_FALSE(exists("legacy"));
  EXPECT_EQ(*store->get("legacy"), std::optional<std::string>("old-value"));
}

TEST_F(KeychainInner, DamagedAggregateIsAnError) {
  put(KEYCHAIN_AGGREGATE_ACCOUNT, "[]");
  auto store = make_keychain_secret_store(service);
  auto got = store->get("x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string().rfind(
                "File system error: Failed to parse keychain credential vault: ", 0),
            0u);
  put(KEYCHAIN_AGGREGATE_ACCOUNT, "   ");
  EXPECT_EQ(*store->get("x"), std::nullopt);
}

}  // namespace
}  // namespace zentova::infra
