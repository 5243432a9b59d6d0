#include "desktop/infrastructure/tools/process_operations/user_data_git.hpp"

#include <system_error>

#include "core/fs/atomic_write.hpp"
#include "core/fs/private_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/store_lock.hpp"
#include "core/log/logger.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/process_operations/local_clock.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"

namespace zentova::infra::tools::managed {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kIgnored[] = {"*.sqlite", "*.sqlite-*", "*.db",
                                         "*.db-*",   "*.rdb",      ".DS_Store"};

core::ProcessSpec git_spec(const fs::path& folder, const std::vector<std::string>& args) {
  core::ProcessSpec spec;
  spec.program = "git";
  spec.args = {"-C", folder.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env_overrides = {{"GIT_AUTHOR_NAME", "Zentova"},
                        {"GIT_COMMITTER_NAME", "Zentova"},
                        {"GIT_AUTHOR_EMAIL", "zentova@localhost"},
                        {"GIT_COMMITTER_EMAIL", "zentova@localhost"},
                        {"GIT_TERMINAL_PROMPT", "0"}};
  spec.stdin_mode = core::Stdio::Null;
  spec.output_cap = kMaxStreamBytes;
  return spec;
}

Result<void, std::string> update_ignore_file(const fs::path& root) {
  const fs::path path = root / ".gitignore";
  std::string text;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    auto read = core::read_file(path);
    if (!read) return tl::unexpected("Failed to read " + path_text(path) + ": " + read.error());
    text = std::move(*read);
  }
  bool changed = false;
  for (std::string_view pattern : kIgnored) {
    bool present = false;
    std::size_t start = 0;
    while (start < text.size() && !present) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      present = core::trim_view(std::string_view(text).substr(start, end - start)) == pattern;
      start = end + 1;
    }
    if (present) continue;
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += pattern;
    text += '\n';
    changed = true;
  }
  if (!changed) return {};
  if (auto written = core::atomic_write(path, text, 0600); !written) {
    return tl::unexpected("Failed to write " + path_text(path) + ": " + written.error().detail());
  }
  return {};
}

Result<void, std::string> track(const fs::path& root, std::string_view label) {
  if (!fs::exists(root / ".git")) {
    if (auto init = run_git(root, {"init", "-q"}); !init) return init;
  }
  if (auto ignore = update_ignore_file(root); !ignore) return ignore;
  if (auto add = run_git(root, {"add", "-A"}); !add) return add;
  auto diff = core::run_process(git_spec(root, {"diff", "--cached", "--quiet"}));
  if (!diff) return tl::unexpected("Failed to check git staged diff: " + diff.error());
  if (diff->exit_code == 0 && !diff->signal) return {};
  const std::string message =
      "zentova: " + std::string(label) + " (" + process_operations::local_timestamp() + ")";
  return run_git(root, {"commit", "--no-gpg-sign", "-m", message});
}

}  // namespace

Result<void, std::string> run_git(const fs::path& folder, const std::vector<std::string>& args) {
  const std::string joined = core::join(args, " ");
  auto out = core::run_process(git_spec(folder, args));
  if (!out) return tl::unexpected("Failed to run git " + joined + ": " + out.error());
  if (out->success()) return {};
  const std::string error = core::trim(core::to_valid_utf8(out->stderr_text));
  if (error.find("nothing to commit") != std::string::npos) return {};
  if (!error.empty()) return tl::unexpected("git " + joined + " failed: " + error);
  return tl::unexpected("git " + joined + " failed: exit code " +
                        std::to_string(out->signal ? -1 : out->exit_code));
}

std::filesystem::path user_data_lock_target() { return user_data_root(); }

void maybe_track_user_data_git(std::string_view label) {
  if (!command_exists("git")) return;
  const fs::path root = user_data_root();
  Result<void, std::string> outcome;
  if (auto made = core::create_private_dirs(root, app_root_dir()); !made) {
    outcome = tl::unexpected("Failed to create managed data root " + path_text(root) + ": " +
                             made.error());
  } else {
    // The lock file sits beside the folder, so it is never part of the history.
    auto locked = with_user_data_lock([&] { return track(root, label); });
    outcome = locked;
  }
  if (!outcome) {
    core::Logger().record("WARN", "Managed data git tracking failed: " + outcome.error());
  }
}

}  // namespace zentova::infra::tools::managed
