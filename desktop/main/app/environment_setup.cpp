#include "desktop/main/app/environment_setup.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/log/logger.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"

namespace zentova::app {
namespace {

constexpr std::string_view kNeverImported[] = {
    "_",      "PWD",      "OLDPWD",   "ENV",       "IFS",        "SHLVL",
    "CDPATH", "BASH_ENV", "BASHOPTS", "SHELLOPTS", "GLOBIGNORE", "TERM_SESSION_ID",
};
constexpr std::string_view kNeverImportedPrefixes[] = {"DYLD_", "LD_", "BASH_FUNC_"};

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !core::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// The Linux home folders live under /home (the fallback when HOME is missing).
constexpr std::string_view kHomeRoot = "/home";

std::string home_folder() { return env_text("HOME").value_or(std::string(kHomeRoot)); }

}  // namespace

ShellChoice choose_import_shell(std::optional<std::string_view> shell_env) {
  std::string_view shell = shell_env.value_or("/bin/zsh");
  if (shell.find("zsh") != std::string_view::npos) return {"zsh", kZshImportScript};
  return {"bash", kBashImportScript};
}

bool is_never_imported(std::string_view name) {
  for (auto exact : kNeverImported) {
    if (name == exact) return true;
  }
  for (auto prefix : kNeverImportedPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> parse_env_output(std::string_view output) {
  std::string text = core::to_valid_utf8(output);
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = line.substr(0, eq);
    if (name.empty() || is_never_imported(name)) continue;
    out.emplace_back(std::string(name), std::string(line.substr(eq + 1)));
  }
  return out;
}

Result<LoginShellImport, std::string> run_login_shell_import(
    const EnvironmentImportOptions& options) {
  ShellChoice choice = choose_import_shell(options.shell_env);
  core::ProcessSpec spec;
  spec.program = choice.program;
  spec.args = {"-c", std::string(choice.script)};
  spec.cwd = options.home;
  // The scripts name the start-up files through "~", which the shell takes from HOME.
  if (options.pass_home) spec.env_overrides["HOME"] = options.home;
  spec.stdin_data = std::string();
  spec.stderr_mode = core::Stdio::Null;
  spec.timeout = options.timeout;
  spec.new_process_group = true;
  spec.die_with_parent = true;
  auto ran = core::run_process(spec);
  if (!ran) return tl::unexpected(ran.error());
  LoginShellImport out;
  if (ran->timed_out) {
    out.timed_out = true;
    return out;
  }
  out.assignments = parse_env_output(ran->stdout_text);
  return out;
}

void EnvironmentSetup::initialize(std::chrono::milliseconds timeout, bool locate_aws_files) {
  if (!env_text("HOME")) {
    if (auto user = env_text("USER")) {
      std::string home = std::string(kHomeRoot) + "/" + *user;
      ::setenv("HOME", home.c_str(), 1);
    }
  }
  const std::string home = home_folder();
  std::error_code ec;
  for (auto [file, variable] : {std::pair{"/.aws/credentials", "AWS_SHARED_CREDENTIALS_FILE"},
                                std::pair{"/.aws/config", "AWS_CONFIG_FILE"}}) {
    if (!locate_aws_files) break;
    std::string path = home + file;
    if (std::filesystem::exists(path, ec)) ::setenv(variable, path.c_str(), 1);
  }

  EnvironmentImportOptions options{home, env_text("SHELL"), timeout, env_text("HOME").has_value()};
  auto imported = run_login_shell_import(options);
  if (!imported) return;  // no shell to run: keep the inherited environment
  if (imported->timed_out) {
    core::Logger().record(
        "WARN", "Login-shell environment import gave up after " + std::to_string(timeout.count()) +
                    " ms (a shell start-up file did not finish); continuing with the inherited "
                    "environment");
    return;
  }
  for (const auto& [name, value] : imported->assignments) {
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace zentova::app
