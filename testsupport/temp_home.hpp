#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zentova::testsupport {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zentova-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points HOME at a fresh temporary folder for the fixture's lifetime, then restores the old
// value and removes the folder. Also sets ZENTOVA_SECRET_STORE_BACKEND=file so no test touches
// the real keyring.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  // path() / ".zentova" (not created).
  std::filesystem::path data_dir() const { return dir_.path() / ".zentova"; }

 private:
  TempDir dir_;
  std::optional<std::string> old_home_;
  std::optional<std::string> old_backend_;
};

// Sets (or unsets, with nullopt) one environment variable and restores it on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace zentova::testsupport
