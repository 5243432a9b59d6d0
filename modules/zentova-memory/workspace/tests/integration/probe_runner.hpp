#pragma once

// Runs the memory probe (or another program) with HOME pointed at a test folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/process/process.hpp"

namespace zentova::memory::test {

inline const std::string kProbe =
    std::string(ZENTOVA_BINARY_DIR) + "/desktop/tools/memory-probe/zentova_memory_probe";

inline core::ProcessSpec probe_spec(const std::string& program, std::vector<std::string> args,
                                    const std::filesystem::path& home,
                                    std::optional<std::string> input = std::nullopt,
                                    const std::string& cwd = "/") {
  core::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.env_overrides = {
      {"HOME", home.string()},     {"ZENTOVA_LOG_PATH", (home / "zentova.log").string()},
      {"GIT_AUTHOR_NAME", "t"},    {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
      {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.invalid"}};
  spec.cwd = cwd;
  spec.stdin_data = std::move(input);
  spec.timeout = std::chrono::seconds(60);
  return spec;
}

inline core::ProcessOutput run(const std::string& program, std::vector<std::string> args,
                               const std::filesystem::path& home,
                               std::optional<std::string> input = std::nullopt,
                               const std::string& cwd = "/") {
  auto out = core::run_process(probe_spec(program, std::move(args), home, std::move(input), cwd));
  EXPECT_TRUE(out) << program << ": " << (out ? "" : out.error());
  return out ? *out : core::ProcessOutput{};
}

}  // namespace zentova::memory::test
