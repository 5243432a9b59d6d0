#include "testsupport/temp_home.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace zentova::testsupport {
namespace {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void put_env(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  // Canonical, so tests can compare it with paths the code resolves.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempHome::TempHome()
    : dir_("zentova-home"),
      old_home_(get_env("HOME")),
      old_backend_(get_env("ZENTOVA_SECRET_STORE_BACKEND")) {
  put_env("HOME", dir_.path().string());
  put_env("ZENTOVA_SECRET_STORE_BACKEND", "file");
}

TempHome::~TempHome() {
  put_env("HOME", old_home_);
  put_env("ZENTOVA_SECRET_STORE_BACKEND", old_backend_);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(get_env(name_)) {
  put_env(name_, value);
}

ScopedEnv::~ScopedEnv() { put_env(name_, old_); }

}  // namespace zentova::testsupport
