#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"

namespace zentova::app {

// How long the user's shell start-up files may run before start-up goes on without them.
inline constexpr std::chrono::milliseconds kLoginShellImportTimeout{5'000};

inline constexpr std::string_view kZshImportScript =
    "source ~/.zshenv 2>/dev/null; source ~/.zprofile 2>/dev/null; source ~/.zshrc 2>/dev/null; "
    "env";
inline constexpr std::string_view kBashImportScript =
    "source ~/.bash_profile 2>/dev/null; source ~/.bashrc 2>/dev/null; source ~/.profile "
    "2>/dev/null; env";

struct ShellChoice {
  std::string program;  // "zsh" or "bash", looked up in PATH
  std::string_view script;
};

// "zsh" with the zsh script when `shell_env` (SHELL, "/bin/zsh" when unset) contains "zsh",
// else "bash" with the bash script.
ShellChoice choose_import_shell(std::optional<std::string_view> shell_env);

// Whether a variable printed by the shell is never taken over.
bool is_never_imported(std::string_view name);

// The assignments of `env` output to import, in output order: one per line with a "=" whose
// name is not empty and not never-imported; invalid UTF-8 is replaced, a "\r" before the line
// end removed.
std::vector<std::pair<std::string, std::string>> parse_env_output(std::string_view output);

struct LoginShellImport {
  std::vector<std::pair<std::string, std::string>> assignments;
  bool timed_out = false;
};

struct EnvironmentImportOptions {
  std::string home;
  std::optional<std::string> shell_env;
  std::chrono::milliseconds timeout = kLoginShellImportTimeout;
  // Whether the child gets `home` as HOME. Off when this process has no HOME: the child then
  // has none either, and no made-up HOME comes back with the import.
  bool pass_home = true;
};

// Runs the chosen shell with its script in `home` and reads what it printed. Errors: the shell
// could not be started. A shell that outlives the timeout is killed with its children and
// nothing is imported.
Result<LoginShellImport, std::string> run_login_shell_import(
    const EnvironmentImportOptions& options);

// Brings the user's login-shell environment (and the AWS file variables) into this process, once
// at start, before anything reads the environment. Never fails: a shell that cannot start
// changes nothing; one that hangs past the timeout is abandoned with a WARN record.
class EnvironmentSetup {
 public:
  // Without `locate_aws_files` (a run that reads no store, such as the help) the AWS files are
  // not looked for.
  static void initialize(std::chrono::milliseconds timeout = kLoginShellImportTimeout,
                         bool locate_aws_files = true);
};

}  // namespace zentova::app
