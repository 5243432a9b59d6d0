#include "testsupport/driver_session/driver_session.hpp"

#include <iostream>

namespace zentova::testsupport {

using nlohmann::json;

std::map<std::string, std::string> driver_session_env(const std::filesystem::path& home,
                                                      const std::string& base_url) {
  return {{"HOME", home.string()},
          {"TMPDIR", home.string()},
          {"ZENTOVA_LOG_PATH", (home / "zentova.log").string()},
          {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
          {"ZENTOVA_FIXTURE_DIR", home.string()},
          {"OPENAI_BASE_URL", base_url},
          {"OPENAI_API_KEY", "sk-test-openai"}};
}

DriverSession::DriverSession(const std::string& program, std::vector<std::string> args,
                             std::map<std::string, std::string> env) {
  core::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.env_overrides = std::move(env);
  spec.stderr_mode = core::Stdio::Inherit;
  auto child = core::ChildProcess::spawn(spec);
  if (!child) {
    std::cerr << "the driver did not start: " << child.error() << "\n";
    return;
  }
  child_.emplace(std::move(*child));
}

namespace {

std::map<std::string, std::string> with_extra(std::map<std::string, std::string> env,
                                              const std::map<std::string, std::string>& extra) {
  for (const auto& [name, value] : extra) env.insert_or_assign(name, value);
  return env;
}

}  // namespace

DriverSession::DriverSession(const TempDir& dir, const std::string& base_url,
                             std::vector<std::string> args,
                             std::map<std::string, std::string> extra_env)
    : DriverSession(ZENTOVA_BINARY_DIR "/desktop/tools/ipc-driver/zentova_ipc_driver",
                    std::move(args),
                    with_extra(driver_session_env(dir.path(), base_url), extra_env)) {}

void DriverSession::send(const json& line) {
  if (child_) child_->write_stdin(line.dump() + "\n");
}

void DriverSession::close() {
  if (child_) child_->close_stdin();
}

json DriverSession::next() {
  if (!child_) return json::value_t::discarded;
  auto line = child_->read_line(core::Stream::Stdout, {}, std::chrono::seconds(60));
  if (!line || !*line) return json::value_t::discarded;
  lines_.push_back(json::parse(**line, nullptr, false));
  return lines_.back();
}

json DriverSession::until(const std::function<bool(const json&)>& match) {
  for (;;) {
    json line = next();
    if (line.is_discarded() || match(line)) return line;
  }
}

json DriverSession::reply_to(const json& id) {
  return until([&](const json& l) {
    return l.is_object() && l.value("id", json()) == id && !l.contains("chatEvent");
  });
}

void DriverSession::drain() {
  while (!next().is_discarded()) {
  }
}

}  // namespace zentova::testsupport
