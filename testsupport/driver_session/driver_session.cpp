#include "testsupport/driver_session/driver_session.hpp"

#include <gtest/gtest.h>

namespace zentova::testsupport {

using nlohmann::json;

DriverSession::DriverSession(const TempDir& dir, const std::string& base_url,
                             std::vector<std::string> args,
                             std::map<std::string, std::string> extra_env) {
  core::ProcessSpec spec;
  spec.program = ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver";
  spec.args = std::move(args);
  spec.env_overrides = {{"HOME", dir.path().string()},
                        {"TMPDIR", dir.path().string()},
                        {"ZENTOVA_LOG_PATH", (dir.path() / "zentova.log").string()},
                        {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
                        {"ZENTOVA_FIXTURE_DIR", dir.path().string()},
                        {"OPENAI_BASE_URL", base_url},
                        {"OPENAI_API_KEY", "sk-test-openai"}};
  for (auto& [name, value] : extra_env) spec.env_overrides.insert_or_assign(name, value);
  spec.stderr_mode = core::Stdio::Inherit;
  auto child = core::ChildProcess::spawn(spec);
  EXPECT_TRUE(child) << child.error();
  if (child) child_.emplace(std::move(*child));
}

void DriverSession::send(const json& line) {
  ASSERT_TRUE(child_);
  ASSERT_TRUE(child_->write_stdin(line.dump() + "\n"));
}

void DriverSession::close() {
  if (child_) child_->close_stdin();
}

json DriverSession::next() {
  if (!child_) return json::value_t::discarded;
  auto line = child_->read_line(core::Stream::Stdout, {}, std::chrono::seconds(60));
  if (!line || !*line) return json::value_t::discarded;
  lines_.push_back(json::parse(**line));
  return lines_.back();
}

json DriverSession::until(const std::function<bool(const json&)>& match) {
  for (;;) {
    json line = next();
    if (line.is_discarded() || match(line)) return line;
  }
}

json DriverSession::reply_to(const json& id) {
  return until(
      [&](const json& l) { return l.value("id", json()) == id && !l.contains("chatEvent"); });
}

void DriverSession::drain() {
  while (!next().is_discarded()) {
  }
}

}  // namespace zentova::testsupport
