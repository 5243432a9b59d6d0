#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/tools/tool_definition.hpp"

// The building blocks of the personal-data tools: the private folder set of each managed
// program under ~/.zentova/user_data, the program lookup and its Homebrew install fallback, the
// run of a program (standard input on /dev/null, output capped, killed by a stop of everything
// signalled while it runs) and the rendering of its output into one tool result.
namespace zentova::infra::tools::managed {

using domain::tools::ToolOutput;
using EnvPairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kCancelledText = "Command cancelled: stop signal received";
// Bytes of each output stream kept from one program run.
inline constexpr std::size_t kMaxStreamBytes = 8 * 1024 * 1024;
// Bytes of rendered output handed to the model.
inline constexpr std::size_t kMaxRenderedBytes = 20000;

// ~/.zentova (./.zentova when HOME is unset or not UTF-8).
std::filesystem::path app_root_dir();
// ~/.zentova/tools/bin
std::filesystem::path managed_bin_dir();
// ~/.zentova/user_data
std::filesystem::path user_data_root();
// ~/.zentova/user_data/<tool_id>
std::filesystem::path managed_tool_root(std::string_view tool_id);

struct ManagedToolPaths {
  std::filesystem::path root, home, data, config, state, cache;
};

// Creates the tool's root and its five sub-folders (private, 0700). Error: "Failed to create
// managed tool directory {dir}: {error}" naming the first folder that failed.
Result<ManagedToolPaths, std::string> ensure_managed_tool_paths(std::string_view tool_id);
// HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, ZENTOVA_USER_DATA_DIR.
EnvPairs managed_env_for_tool(const ManagedToolPaths& paths);

// One managed program: its file name, data-folder id, install guide and Homebrew formulae.
struct ManagedCliSpec {
  std::string_view program;
  std::string_view tool_id;
  std::string_view guide_url;
  std::vector<std::string_view> brew_formulae;
};
const ManagedCliSpec& kalker_spec();
const ManagedCliSpec& jrnl_spec();
const ManagedCliSpec& hledger_spec();
const ManagedCliSpec& icalbuddy_spec();
const ManagedCliSpec& taskwarrior_spec();

// ZENTOVA_<NAME>_PATH, the managed bin folder, the executable's folder (and ../Resources,
// ../Resources/cli), /opt/homebrew/bin, /usr/local/bin, ~/.cargo/bin: the first that exists.
std::optional<std::filesystem::path> resolve_binary_path(std::string_view name);
// Whether `name --version` starts and exits 0.
bool command_exists(std::string_view name);
// Runs an install command with standard input closed, killed after 180 seconds.
Result<void, std::string> run_install_command(std::string_view program,
                                              const std::vector<std::string>& args);
// Links ~/.zentova/tools/bin/<name> to `program`.
Result<void, std::string> link_binary_to_managed_bin(std::string_view name,
                                                     const std::filesystem::path& program);

// What a program run came to.
struct ExternalRun {
  int exit_code = -1;  // -1 when a signal ended it
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stopped = false;  // a stop of everything ended it
};
struct StartError {
  std::string message;  // the operating system's text
  bool not_found = false;
};
// Whether a stop of everything was signalled since the run began.
using StopCheck = std::function<bool()>;
// The stop check of a run starting now.
StopCheck stop_check_from_now();

// Runs `program_path` (or `label` looked up in PATH) to its end with standard input on
// /dev/null, in `working_dir` (else `fallback_dir`), `env` set over the inherited environment.
// When `stopped` turns true while it runs, the program's process group is killed.
Result<ExternalRun, StartError> run_external_command(
    std::string_view label, const std::optional<std::filesystem::path>& program_path,
    const std::vector<std::string>& args, const std::optional<std::string>& working_dir,
    const std::filesystem::path& fallback_dir, const EnvPairs& env, const StopCheck& stopped);

// Standard output, then "--- stderr ---" and standard error; over 20000 bytes cut with an
// "Output (truncated):" line; empty output named by `label`; a non-zero exit is an error; a
// stopped run answers "Command cancelled: stop signal received".
ToolOutput render_process_output(std::string_view label, const ExternalRun& run);

// Over 20000 bytes: "Output (truncated):" and the first 20000 bytes, cut on a character boundary.
std::string cap_rendered_text(std::string text);

// Runs a managed program in its folder set, installing it through Homebrew when it is missing
// and installs are allowed; a successful run is recorded in the user-data history as
// "{tool_id} command". With `full_stdout`, a run that is not an error also leaves its whole
// standard output there (the rendered text is cut at 20000 bytes).
ToolOutput execute_managed_cli(const ManagedCliSpec& spec, const std::vector<std::string>& args,
                               const std::optional<std::string>& working_dir,
                               const EnvPairs& extra_env, std::string* full_stdout = nullptr);

// The required "args" array of strings for `tool`.
Result<std::vector<std::string>, std::string> parse_args_array(const nlohmann::json& input,
                                                               std::string_view tool);
// The optional "args" array (absent: empty).
Result<std::vector<std::string>, std::string> parse_optional_args_array(
    const nlohmann::json& input);
// A text as is, other values in their JSON form.
std::string value_to_string(const nlohmann::json& value);
// Lines right-trimmed, blank lines dropped, joined with line feeds.
std::string clean_text_output(std::string_view text);
// Creates the missing folders above `path` ("Failed to create parent directory {parent}:
// {error}"); inside ~/.zentova they are private (0700).
Result<void, std::string> create_parent_dirs(const std::filesystem::path& path);
// Creates an empty private file (and its parents) when nothing is at `path`.
Result<void, std::string> ensure_file_exists(const std::filesystem::path& path);
// "{label} tools are still initializing. Please retry in a moment." for an error saying the
// program is not installed; any other output unchanged.
ToolOutput normalize_managed_cli_error(std::string_view label, ToolOutput output);
// The answer of a query run: a failure passed through normalize_managed_cli_error with
// `error_label`; otherwise "{title}:\n" and the cleaned `report` (the program's whole standard
// output), or "{title}: no entries found." when nothing is left.
ToolOutput query_answer(std::string_view error_label, ToolOutput result, std::string_view report,
                        std::string_view title);
// Whether installs through Homebrew are allowed (environment switch, else the setting).
bool global_brew_install_allowed();

// Tool input readers: a key's text trimmed when it is a non-blank text; the "action" text trimmed
// and lower-cased (`fallback` when missing or not a text); a non-negative integer.
std::optional<std::string> nonblank_text(const nlohmann::json& input, std::string_view key);
std::string tool_action(const nlohmann::json& input, std::string_view fallback);
std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& input,
                                                  std::string_view key);

// A path as text, invalid UTF-8 replaced.
std::string path_text(const std::filesystem::path& path);

}  // namespace zentova::infra::tools::managed
