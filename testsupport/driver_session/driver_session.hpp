#pragma once

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/process/process.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::testsupport {

// `zentova_ipc_driver --session` as a child process with HOME (and TMPDIR, the log and the
// fixture folder) in `dir`, the file secret store, and OPENAI_BASE_URL pointing at `base_url`
// with a test key. Requests are JSON lines; every output line is kept.
class DriverSession {
 public:
  DriverSession(const TempDir& dir, const std::string& base_url,
                std::vector<std::string> args = {"--session", "--fixture-tools"},
                std::map<std::string, std::string> extra_env = {});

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
