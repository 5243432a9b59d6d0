#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/domain/conversation/conversation.hpp"

namespace zentova::testing_support {

// A private folder removed at the end of the test; HOME and the text log point into it so
// nothing touches the real ~/.zentova or /tmp/zentova.log.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zentova-conv-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    previous_home_ = getenv_or_empty("HOME");
    previous_log_ = getenv_or_empty("ZENTOVA_LOG_PATH");
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("ZENTOVA_LOG_PATH", log_path().c_str(), 1);
  }
  ~TempHome() {
    ::setenv("HOME", previous_home_.c_str(), 1);
    ::setenv("ZENTOVA_LOG_PATH", previous_log_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_dir() const { return root_ / ".zentova"; }
  std::filesystem::path db_path() const { return data_dir() / "conversations.db"; }
  std::filesystem::path log_path() const { return root_ / "zentova.log"; }

  std::string log_text() const { return read_file(log_path()); }

  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

 private:
  static std::string getenv_or_empty(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  }

  std::filesystem::path root_;
  std::string previous_home_;
  std::string previous_log_;
};

// Runs a shell command line; returns its standard output and sets `exit_code` (-1 when it did
// not exit normally).
inline std::string run_shell(const std::string& line, int* exit_code = nullptr) {
  std::string output;
  int code = -1;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = ::pclose(pipe);
    if (WIFEXITED(status)) code = WEXITSTATUS(status);
  }
  if (exit_code != nullptr) *exit_code = code;
  return output;
}

// Runs the sqlite3 program on `db` with `sql` on its standard input; returns its output
// (standard error included) and sets `status` to its exit code.
inline std::string run_sqlite3(const std::filesystem::path& db, const std::string& sql,
                               int* status = nullptr) {
  auto script = db.parent_path() / ".sqlite3-script.sql";
  std::filesystem::create_directories(db.parent_path());
  {
    std::ofstream out(script);
    out << sql;
  }
  auto output = run_shell("sqlite3 '" + db.string() + "' < '" + script.string() + "' 2>&1", status);
  std::filesystem::remove(script);
  return output;
}

inline domain::Conversation sample_conversation(std::string id, std::string updated_at) {
  domain::Conversation c;
  c.id = std::move(id);
  c.model_id = "model-a";
  c.created_at = "2024-01-01T00:00:00+00:00";
  c.updated_at = std::move(updated_at);
  c.title = "Title " + c.id;
  domain::StoredMessage user;
  user.role = "user";
  user.content = "hello";
  c.messages.push_back(user);
  return c;
}

}  // namespace zentova::testing_support
