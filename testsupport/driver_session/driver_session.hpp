#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/process/process.hpp"
#include "testsupport/temp_home.hpp"

// The IPC test driver's session mode as a child process: JSON lines in, JSON lines out.
namespace zentova::testsupport {

// The environment of a driver under a temporary home: its own HOME, temporary folder, log file
// and fixture folder (all `home`), the file secret store, and the OpenAI service at `base_url`.
std::map<std::string, std::string> driver_session_env(const std::filesystem::path& home,
                                                      const std::string& base_url);

class DriverSession {
 public:
  DriverSession(const std::string& program, std::vector<std::string> args,
                std::map<std::string, std::string> env);
  // The build's zentova_ipc_driver with driver_session_env(dir, base_url) plus `extra_env`.
  DriverSession(const TempDir& dir, const std::string& base_url,
                std::vector<std::string> args = {"--session", "--fixture-tools"},
                std::map<std::string, std::string> extra_env = {});

  bool started() const { return child_.has_value(); }
  void send(const nlohmann::json& line);
  void close();

  // The next line, or a discarded value at the end of output or after 60 seconds.
  nlohmann::json next();
  // Reads until a line matches; that line (discarded at the end of output).
  nlohmann::json until(const std::function<bool(const nlohmann::json&)>& match);
  // The reply (not a chat event) to the request with this id.
  nlohmann::json reply_to(const nlohmann::json& id);
  // Everything up to the end of output.
  void drain();
  const std::vector<nlohmann::json>& lines() const { return lines_; }

 private:
  std::optional<core::ChildProcess> child_;
  std::vector<nlohmann::json> lines_;
};

}  // namespace zentova::testsupport
