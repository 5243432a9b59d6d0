#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/fs/io_error.hpp"
#include "core/fs/private_paths.hpp"
#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "core/runtime/cancellation.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/process_manager/process_manager.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/infrastructure/tools/process_operations/user_data_git.hpp"

namespace zentova::infra::tools::managed {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kProgramNotFound = "program not found: ";
constexpr std::string_view kBrewSetting = "allowGlobalBrewInstall";

std::optional<std::string> env_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

StartError start_error(const std::string& message) {
  if (message.rfind(kProgramNotFound, 0) == 0) return {core::io_error_text(ENOENT), true};
  return {message, false};
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self.parent_path();
}

// One run of a managed program: the lookup, then the run or its start failure.
struct Attempt {
  std::optional<fs::path> found;
  Result<ExternalRun, StartError> run;
};

Attempt attempt_run(const ManagedCliSpec& spec, const std::vector<std::string>& args,
                    const std::optional<std::string>& working_dir, const fs::path& root,
                    const EnvPairs& env, const StopCheck& stopped) {
  auto found = resolve_binary_path(spec.program);
  auto run = with_user_data_lock([&] {
    return run_external_command(spec.program, found, args, working_dir, root, env, stopped);
  });
  return {std::move(found), std::move(run)};
}

ToolOutput finish(const ManagedCliSpec& spec, const ExternalRun& run, std::string* full_stdout) {
  ToolOutput output = render_process_output(spec.program, run);
  if (!output.is_error && full_stdout) *full_stdout = core::to_valid_utf8(run.stdout_bytes);
  if (!output.is_error) maybe_track_user_data_git(std::string(spec.tool_id) + " command");
  return output;
}

ToolOutput auto_install_and_rerun(const ManagedCliSpec& spec, const std::vector<std::string>& args,
                                  const std::optional<std::string>& working_dir,
                                  const fs::path& root, const EnvPairs& env,
                                  const StopCheck& stopped, std::string* full_stdout) {
  std::vector<std::string> attempts;
  bool installed = false;
  if (global_brew_install_allowed()) {
    for (std::string_view formula : spec.brew_formulae) {
      if (!command_exists("brew")) {
        attempts.emplace_back("brew not available");
        break;
      }
      attempts.push_back("brew install " + std::string(formula));
      if (!run_install_command("brew", {"install", std::string(formula)})) continue;
      if (auto found = resolve_binary_path(spec.program)) {
        (void)link_binary_to_managed_bin(spec.program, *found);
        installed = true;
        break;
      }
    }
  } else {
    attempts.push_back(
        "global 'brew install " +
        core::join(std::vector<std::string>(spec.brew_formulae.begin(), spec.brew_formulae.end()),
                   "/") +
        "' skipped (disabled by default to avoid mutating your system Homebrew; install it "
        "yourself with 'brew install " +
        std::string(spec.brew_formulae.front()) + "' or enable '" + std::string(kBrewSetting) +
        "' in app settings to allow automatic global installs)");
  }
  if (!installed) {
    return ToolOutput::error("CLI '" + std::string(spec.program) +
                             "' is not installed or not reachable. Auto-install failed. "
                             "Attempted: " +
                             core::join(attempts, ", ") +
                             ". Install/setup guide: " + std::string(spec.guide_url));
  }
  auto again = attempt_run(spec, args, working_dir, root, env, stopped);
  if (again.run) return finish(spec, *again.run, full_stdout);
  if (again.run.error().not_found) {
    return ToolOutput::error("CLI '" + std::string(spec.program) +
                             "' is not installed or not in PATH even after auto-install. "
                             "Install/setup guide: " +
                             std::string(spec.guide_url));
  }
  return ToolOutput::error("Error executing " + std::string(spec.program) +
                           " after install attempt: " + again.run.error().message);
}

}  // namespace

std::string path_text(const fs::path& path) { return core::to_valid_utf8(path.native()); }

fs::path app_root_dir() {
  auto home = env_value("HOME");
  fs::path base = home && core::is_valid_utf8(*home) ? fs::path(*home) : fs::path(".");
  return base / ".zentova";
}

fs::path managed_bin_dir() { return app_root_dir() / "tools" / "bin"; }
fs::path user_data_root() { return app_root_dir() / "user_data"; }
fs::path managed_tool_root(std::string_view tool_id) { return user_data_root() / tool_id; }

Result<ManagedToolPaths, std::string> ensure_managed_tool_paths(std::string_view tool_id) {
  ManagedToolPaths paths;
  paths.root = managed_tool_root(tool_id);
  paths.home = paths.root / "home";
  paths.data = paths.root / "data";
  paths.config = paths.root / "config";
  paths.state = paths.root / "state";
  paths.cache = paths.root / "cache";
  const fs::path base = app_root_dir();
  for (const fs::path* dir :
       {&paths.root, &paths.home, &paths.data, &paths.config, &paths.state, &paths.cache}) {
    auto made = core::create_private_dirs(*dir, base);
    if (!made) {
      return tl::unexpected("Failed to create managed tool directory " + path_text(*dir) + ": " +
                            made.error());
    }
  }
  return paths;
}

EnvPairs managed_env_for_tool(const ManagedToolPaths& paths) {
  return {{"HOME", path_text(paths.home)},
          {"XDG_DATA_HOME", path_text(paths.data)},
          {"XDG_CONFIG_HOME", path_text(paths.config)},
          {"XDG_STATE_HOME", path_text(paths.state)},
          {"XDG_CACHE_HOME", path_text(paths.cache)},
          {"ZENTOVA_USER_DATA_DIR", path_text(paths.root)}};
}

const ManagedCliSpec& kalker_spec() {
  static const ManagedCliSpec spec{"kalker", "kalker", "https://kalker.xyz", {"kalker"}};
  return spec;
}
const ManagedCliSpec& jrnl_spec() {
  static const ManagedCliSpec spec{
      "jrnl", "jrnl", "https://jrnl.sh/en/stable/installation/", {"jrnl"}};
  return spec;
}
const ManagedCliSpec& hledger_spec() {
  static const ManagedCliSpec spec{
      "hledger", "hledger", "https://hledger.org/install.html", {"hledger"}};
  return spec;
}
const ManagedCliSpec& icalbuddy_spec() {
  static const ManagedCliSpec spec{
      "icalBuddy", "icalbuddy", "https://hasseg.org/icalBuddy/", {"ical-buddy"}};
  return spec;
}
const ManagedCliSpec& taskwarrior_spec() {
  static const ManagedCliSpec spec{
      "task", "taskwarrior", "https://taskwarrior.org/download/", {"task", "taskwarrior"}};
  return spec;
}

std::optional<fs::path> resolve_binary_path(std::string_view name) {
  std::string variable = "ZENTOVA_" + core::ascii_upper(name) + "_PATH";
  std::replace(variable.begin(), variable.end(), '-', '_');
  std::vector<fs::path> candidates;
  if (auto value = env_value(variable)) candidates.emplace_back(*value);
  candidates.push_back(managed_bin_dir() / name);
  if (auto dir = executable_dir()) {
    candidates.push_back(*dir / name);
    candidates.push_back(*dir / "../Resources" / name);
    candidates.push_back(*dir / "../Resources/cli" / name);
  }
  candidates.push_back(fs::path("/opt/homebrew/bin") / name);
  candidates.push_back(fs::path("/usr/local/bin") / name);
  if (auto home = env_value("HOME")) candidates.push_back(fs::path(*home) / ".cargo/bin" / name);
  for (auto& candidate : candidates) {
    std::error_code ec;
    if (!candidate.empty() && fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

bool command_exists(std::string_view name) {
  core::ProcessSpec spec;
  spec.program = std::string(name);
  spec.args = {"--version"};
  spec.stdin_mode = core::Stdio::Null;
  spec.output_cap = 64 * 1024;
  auto out = core::run_process(spec);
  return out && out->success();
}

Result<void, std::string> run_install_command(std::string_view program,
                                              const std::vector<std::string>& args) {
  core::ProcessSpec spec;
  spec.program = std::string(program);
  spec.args = args;
  spec.stdin_mode = core::Stdio::Null;
  spec.output_cap = kMaxStreamBytes;
  spec.timeout = 180s;
  spec.die_with_parent = true;
  auto out = core::run_process(spec);
  if (!out) return tl::unexpected("Failed to run " + std::string(program) + ": " + out.error());
  if (out->timed_out) {
    return tl::unexpected(std::string(program) + " timed out after 180s and was terminated");
  }
  if (out->success()) return {};
  std::string error = core::trim(core::to_valid_utf8(out->stderr_text));
  if (!error.empty()) return tl::unexpected(error);
  return tl::unexpected(std::string(program) + " exited with code " +
                        std::to_string(out->exit_code));
}

Result<void, std::string> link_binary_to_managed_bin(std::string_view name,
                                                     const fs::path& program) {
  const fs::path bin = managed_bin_dir();
  if (auto made = core::create_private_dirs(bin, app_root_dir()); !made) {
    return tl::unexpected("Failed to create managed bin directory: " + made.error());
  }
  const fs::path link = bin / name;
  if (program.lexically_normal() == link.lexically_normal()) return {};
  std::error_code ec;
  if (fs::exists(link, ec)) {
    fs::remove(link, ec);
    if (ec) {
      return tl::unexpected("Failed to refresh existing managed binary " + path_text(link) + ": " +
                            core::io_error_text(ec.value()));
    }
  }
  fs::create_symlink(program, link, ec);
  if (ec) {
    return tl::unexpected("Failed to create managed symlink " + path_text(link) + " -> " +
                          path_text(program) + ": " + core::io_error_text(ec.value()));
  }
  return {};
}

StopCheck stop_check_from_now() { return process_manager().make_stop_check(std::nullopt); }

Result<ExternalRun, StartError> run_external_command(
    std::string_view label, const std::optional<fs::path>& program_path,
    const std::vector<std::string>& args, const std::optional<std::string>& working_dir,
    const fs::path& fallback_dir, const EnvPairs& env, const StopCheck& stopped) {
  if (stopped && stopped()) return tl::unexpected(StartError{std::string(kCancelledText), false});
  core::ProcessSpec spec;
  spec.program = program_path ? program_path->string() : std::string(label);
  spec.args = args;
  spec.cwd = working_dir ? *working_dir : fallback_dir.string();
  for (const auto& [name, value] : env) spec.env_overrides[name] = value;
  spec.stdin_mode = core::Stdio::Null;
  spec.output_cap = kMaxStreamBytes;
  spec.die_with_parent = true;
  spec.kill_grace = 100ms;

  core::CancellationToken cancel;
  core::CancellationToken finished;
  std::thread watcher;
  if (stopped) {
    watcher = std::thread([&] {
      while (!finished.wait_for(50ms)) {
        if (stopped()) {
          cancel.cancel();
          return;
        }
      }
    });
  }
  auto out = core::run_process(spec, cancel);
  finished.cancel();
  if (watcher.joinable()) watcher.join();
  if (!out) return tl::unexpected(start_error(out.error()));
  ExternalRun run;
  run.exit_code = out->signal ? -1 : out->exit_code;
  run.stdout_bytes = std::move(out->stdout_text);
  run.stderr_bytes = std::move(out->stderr_text);
  run.stopped = out->cancelled || (stopped && stopped());
  return run;
}

std::string cap_rendered_text(std::string text) {
  if (text.size() <= kMaxRenderedBytes) return text;
  return "Output (truncated):\n" + truncate_output_to_utf8_boundary(text, kMaxRenderedBytes);
}

ToolOutput render_process_output(std::string_view label, const ExternalRun& run) {
  if (run.stopped) return ToolOutput::error(std::string(kCancelledText));
  std::string text = core::to_valid_utf8(run.stdout_bytes);
  if (!run.stderr_bytes.empty()) {
    if (!text.empty()) text += "\n--- stderr ---\n";
    text += core::to_valid_utf8(run.stderr_bytes);
  }
  text = cap_rendered_text(std::move(text));
  if (run.exit_code == 0) {
    if (text.empty())
      return ToolOutput::success(std::string(label) + " executed successfully (no output)");
    return ToolOutput::success(std::move(text));
  }
  if (text.empty()) {
    return ToolOutput::error(std::string(label) + " exited with code " +
                             std::to_string(run.exit_code));
  }
  return ToolOutput::error(std::move(text));
}

ToolOutput execute_managed_cli(const ManagedCliSpec& spec, const std::vector<std::string>& args,
                               const std::optional<std::string>& working_dir,
                               const EnvPairs& extra_env, std::string* full_stdout) {
  const StopCheck stopped = stop_check_from_now();
  auto paths = ensure_managed_tool_paths(spec.tool_id);
  if (!paths) return ToolOutput::error(paths.error());
  EnvPairs env = managed_env_for_tool(*paths);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  if (working_dir) {
    std::error_code ec;
    if (!fs::exists(*working_dir, ec)) {
      return ToolOutput::error("Working directory does not exist: " + *working_dir);
    }
  }
  auto attempt = attempt_run(spec, args, working_dir, paths->root, env, stopped);
  if (attempt.run) return finish(spec, *attempt.run, full_stdout);
  if (!attempt.found && attempt.run.error().not_found) {
    return auto_install_and_rerun(spec, args, working_dir, paths->root, env, stopped, full_stdout);
  }
  return ToolOutput::error("Error executing " + std::string(spec.program) + ": " +
                           attempt.run.error().message);
}

Result<std::vector<std::string>, std::string> parse_args_array(const nlohmann::json& input,
                                                               std::string_view tool) {
  const std::string name(tool);
  auto it = input.is_object() ? input.find("args") : input.end();
  if (!input.is_object() || it == input.end()) {
    return tl::unexpected(
        "Missing required parameter: args (must be a non-empty array of "
        "strings for " +
        name + ")");
  }
  if (!it->is_array()) {
    return tl::unexpected("Invalid parameter 'args': expected array of strings for " + name);
  }
  if (it->empty()) {
    return tl::unexpected("Parameter 'args' must contain at least one argument for " + name);
  }
  std::vector<std::string> args;
  for (std::size_t i = 0; i < it->size(); ++i) {
    if (!(*it)[i].is_string()) {
      return tl::unexpected("Invalid parameter 'args[" + std::to_string(i) +
                            "]': expected string value");
    }
    args.push_back((*it)[i].get<std::string>());
  }
  return args;
}

Result<std::vector<std::string>, std::string> parse_optional_args_array(
    const nlohmann::json& input) {
  if (!input.is_object() || !input.contains("args")) return std::vector<std::string>{};
  const auto& value = input["args"];
  if (!value.is_array()) {
    return tl::unexpected(std::string("Invalid parameter 'args': expected array of strings"));
  }
  std::vector<std::string> args;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (!value[i].is_string()) {
      return tl::unexpected("Invalid parameter 'args[" + std::to_string(i) +
                            "]': expected string value");
    }
    args.push_back(value[i].get<std::string>());
  }
  return args;
}

std::string value_to_string(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  return core::dump_json(value);
}

std::string clean_text_output(std::string_view text) {
  std::string out;
  for (std::string_view line : core::split_lines(text)) {
    line = core::trim_end_view(line);
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

Result<void, std::string> create_parent_dirs(const fs::path& path) {
  const fs::path parent = path.parent_path();
  if (parent.empty()) return {};
  const fs::path root = app_root_dir();
  const auto relative = parent.lexically_relative(root);
  Result<void, std::string> made;
  if (!relative.empty() && *relative.begin() != "..") {
    made = core::create_private_dirs(parent, root);
  } else {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) made = tl::unexpected(core::io_error_text(ec.value()));
  }
  if (!made) {
    return tl::unexpected("Failed to create parent directory " + path_text(parent) + ": " +
                          made.error());
  }
  return {};
}

Result<void, std::string> ensure_file_exists(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return {};
  if (auto made = create_parent_dirs(path); !made) return made;
  if (auto created = core::create_private_file(path); !created) {
    return tl::unexpected("Failed to initialize file " + path_text(path) + ": " + created.error());
  }
  return {};
}

ToolOutput normalize_managed_cli_error(std::string_view label, ToolOutput output) {
  const std::string lower = core::unicode_lower(output.output);
  for (std::string_view marker :
       {"not installed", "not in path", "install/setup guide", "auto-install failed"}) {
    if (lower.find(marker) != std::string::npos) {
      return ToolOutput::error(std::string(label) +
                               " tools are still initializing. Please retry in a moment.");
    }
  }
  return output;
}

std::optional<std::string> nonblank_text(const nlohmann::json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  std::string value = core::trim(it->get<std::string>());
  if (value.empty()) return std::nullopt;
  return value;
}

std::string tool_action(const nlohmann::json& input, std::string_view fallback) {
  auto it = input.is_object() ? input.find("action") : input.end();
  if (!input.is_object() || it == input.end() || !it->is_string()) return std::string(fallback);
  return core::unicode_lower(core::trim(it->get<std::string>()));
}

std::optional<std::uint64_t> non_negative_integer(const nlohmann::json& input,
                                                  std::string_view key) {
  auto it = input.is_object() ? input.find(key) : input.end();
  if (!input.is_object() || it == input.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

ToolOutput query_answer(std::string_view error_label, ToolOutput result, std::string_view report,
                        std::string_view title) {
  if (result.is_error) return normalize_managed_cli_error(error_label, std::move(result));
  const std::string cleaned = clean_text_output(report);
  if (cleaned.empty()) return ToolOutput::success(std::string(title) + ": no entries found.");
  return ToolOutput::success(std::string(title) + ":\n" + cap_rendered_text(cleaned));
}

bool global_brew_install_allowed() {
  if (auto value = env_value("ZENTOVA_ALLOW_GLOBAL_BREW_INSTALL")) {
    const std::string trimmed = core::trim(*value);
    if (!trimmed.empty()) {
      const std::string lower = core::ascii_lower(trimmed);
      return lower == "true" || lower == "yes" || lower == "1";
    }
  }
  auto settings = AppSettingsRepository().load();
  if (!settings || !*settings || !(*settings)->is_object()) return false;
  auto it = (*settings)->find(kBrewSetting);
  return it != (*settings)->end() && it->is_boolean() && it->get<bool>();
}

}  // namespace zentova::infra::tools::managed
