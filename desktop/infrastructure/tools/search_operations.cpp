#include "desktop/infrastructure/tools/search_operations.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/fs/io_error.hpp"
#include "core/glob/glob.hpp"
#include "core/log/logger.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/file_access_policy.hpp"
#include "desktop/infrastructure/tools/operations.hpp"
#include "desktop/infrastructure/tools/tool_input.hpp"

namespace zentova::infra::tools::search_operations {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGrepOutputLimit = 15'000;

// The walk of glob_search: entries by name, a folder before its contents, links below the
// root not followed.
class GlobWalk {
 public:
  GlobWalk(std::string root, const core::GlobPattern& pattern, std::size_t limit, bool skip_zentova,
           const core::CancellationToken& cancel)
      : root_(std::move(root)),
        pattern_(pattern),
        limit_(limit),
        skip_zentova_(skip_zentova),
        cancel_(cancel) {}

  void run() {
    const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      // A root that is a file: its own name is matched against an empty walk.
      if (errno != ENOTDIR) record_error(root_, errno);
      return;
    }
    walk(fd, "");
  }

  std::vector<std::string> lines;
  std::size_t error_count = 0;
  std::vector<std::string> error_texts;

 private:
  struct Entry {
    std::string name;
    unsigned char type;
  };

  bool done() const { return lines.size() >= limit_ || cancel_.is_cancelled(); }

  void record_error(const std::string& path, int error_number) {
    ++error_count;
    if (error_texts.size() < 5) {
      error_texts.push_back("IO error for operation on " + core::to_valid_utf8(path) + ": " +
                            core::io_error_text(error_number));
    }
  }

  std::string full_path(const std::string& relative) const {
    if (root_ == "/") return "/" + relative;
    if (!root_.empty() && root_.back() == '/') return root_ + relative;
    return root_ + "/" + relative;
  }

  // Takes ownership of `fd`.
  void walk(int fd, const std::string& prefix) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      record_error(full_path(prefix), errno);
      ::close(fd);
      return;
    }
    std::vector<Entry> entries;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), entry->d_type});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (auto& entry : entries) {
      if (done()) break;
      if (entry.type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
      }
      const bool is_dir = entry.type == DT_DIR;
      const std::string relative = prefix.empty() ? entry.name : prefix + "/" + entry.name;
      if (is_dir && skip_zentova_ && prefix.empty() && entry.name == ".zentova") continue;
      if (pattern_.matches(normalize_path_for_matching(relative))) {
        lines.push_back(std::string(is_dir ? "[dir] " : "[file] ") +
                        core::to_valid_utf8(full_path(relative)));
        if (done()) break;
      }
      if (is_dir) {
        const int child = ::openat(::dirfd(dir), entry.name.c_str(),
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
          record_error(full_path(relative), errno);
          continue;
        }
        walk(child, relative);
      }
    }
    ::closedir(dir);
  }

  std::string root_;
  const core::GlobPattern& pattern_;
  std::size_t limit_;
  bool skip_zentova_;
  const core::CancellationToken& cancel_;
};

bool has_metacharacter(std::string_view text, std::size_t* first) {
  const std::size_t at = text.find_first_of("*?[{");
  if (first != nullptr) *first = at;
  return at != std::string_view::npos;
}

// The policy of the file tools applied to a search root; nothing when no folder is granted
// or Full Access is on.
tl::expected<std::optional<std::string>, ToolOutput> confine(const ToolExecutionContext& context,
                                                             const std::string& path) {
  if (!context.working_dir || core::is_blank(*context.working_dir)) return std::nullopt;
  auto resolved = file_operations::resolve_tool_path(context.working_dir, path);
  if (!resolved) return tl::make_unexpected(resolved.error());
  if (!resolved->root) return std::nullopt;
  return resolved->text;
}

ToolOutput answer_from_output(const std::string& output, bool cut, const std::string& pattern,
                              const std::string& shown_path) {
  if (output.empty()) {
    return ToolOutput::success("No matches found for '" + pattern + "' in " + shown_path);
  }
  const std::string text = core::to_valid_utf8(output);
  if (!cut && text.size() <= kGrepOutputLimit)
    return ToolOutput::success("Search results:\n" + text);
  return ToolOutput::success("Search results (truncated):\n" +
                             truncate_output_to_utf8_boundary(text, kGrepOutputLimit));
}

struct GrepRun {
  std::string out;
  std::string err;
  core::ExitStatus status;
  bool cut = false;        // stopped after the output limit
  bool timed_out = false;  // deadline reached
  bool stopped = false;    // the call's token
};

// Runs one search program, reading at most one byte past the output limit.
core::Result<GrepRun, std::string> run_search_program(const std::string& program,
                                                      std::vector<std::string> args,
                                                      const ToolExecutionContext& context,
                                                      std::chrono::milliseconds deadline) {
  core::ProcessSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.stdin_mode = core::Stdio::Null;
  spec.kill_grace = std::chrono::milliseconds(100);
  auto child = core::ChildProcess::spawn(spec);
  if (!child) return core::fail(child.error());
  GrepRun run;
  // Standard error is read on a thread of its own, so a full pipe never stalls the search.
  struct ErrorText {
    std::mutex mutex;
    std::condition_variable ended_cv;
    std::string text;
    bool ended = false;
  };
  auto err = std::make_shared<ErrorText>();
  child->on_lines(
      core::Stream::Stderr,
      [err](std::string_view line) {
        std::lock_guard lock(err->mutex);
        if (err->text.size() < 64 * 1024) {
          err->text.append(line);
          err->text.push_back('\n');
        }
      },
      [err] {
        std::lock_guard lock(err->mutex);
        err->ended = true;
        err->ended_cv.notify_all();
      });
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    auto line = child->read_line(core::Stream::Stdout, context.cancel, left);
    if (!line) {
      if (context.cancel.is_cancelled()) {
        run.stopped = true;
      } else {
        run.timed_out = true;
      }
      break;
    }
    if (!*line) break;
    run.out.append(**line);
    run.out.push_back('\n');
    if (run.out.size() > kGrepOutputLimit) {
      run.cut = true;
      break;
    }
  }
  if (run.cut || run.timed_out || run.stopped) {
    run.status = child->kill();
  } else {
    auto status = child->wait(context.cancel);
    if (!status) {
      run.stopped = true;
      run.status = child->kill();
    } else {
      run.status = *status;
    }
  }
  // The program has ended; its last error lines may still be on their way.
  std::unique_lock lock(err->mutex);
  err->ended_cv.wait_for(lock, std::chrono::seconds(2), [&] { return err->ended; });
  run.err = err->text;
  return run;
}

}  // namespace

std::string normalize_path_for_matching(std::string_view path) {
  std::string out = core::to_valid_utf8(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

ToolOutput glob_search(const nlohmann::json& input, const ToolExecutionContext& context) {
  const std::string pattern = core::trim(input_string(input, "pattern").value_or(""));
  if (pattern.empty()) return ToolOutput::error("Glob pattern is required");
  std::string base = core::trim(input_string(input, "base_path").value_or(""));
  bool base_from_working_dir = false;
  if (base.empty() && context.working_dir && !core::is_blank(*context.working_dir)) {
    base = core::trim(*context.working_dir);
    base_from_working_dir = true;
  }
  if (base.empty()) base = ".";
  const std::string full =
      fs::path(pattern).is_absolute() ? pattern : (fs::path(base) / pattern).string();
  const std::string normalized = normalize_path_for_matching(full);

  std::string root;
  std::string relative;
  std::size_t first = 0;
  if (has_metacharacter(normalized, &first)) {
    const std::string literal = normalized.substr(0, first);
    const std::size_t slash = literal.rfind('/');
    root = slash == std::string::npos ? "." : slash == 0 ? "/" : literal.substr(0, slash);
    relative = normalized;
    if (relative.rfind(root, 0) == 0) relative.erase(0, root.size());
    relative.erase(0, relative.find_first_not_of('/') == std::string::npos
                          ? relative.size()
                          : relative.find_first_not_of('/'));
  } else {
    const fs::path as_path(normalized);
    root = as_path.has_parent_path() ? as_path.parent_path().string() : ".";
    relative = as_path.has_filename() ? as_path.filename().string() : ".";
  }
  core::Logger().record("INFO", "Glob searching: " + normalized);

  auto confined = confine(context, root);
  if (!confined) return confined.error();
  const std::string walk_root = confined->value_or(root);

  struct stat info {};
  if (::stat(walk_root.c_str(), &info) != 0) {
    return ToolOutput::success("No files found matching pattern: " + normalized);
  }
  auto compiled = core::GlobPattern::compile(relative);
  if (!compiled) return ToolOutput::error("Invalid glob pattern: " + compiled.error());
  const std::size_t limit = std::max<std::uint64_t>(input_uint(input, "limit").value_or(100), 1);

  GlobWalk walk(walk_root, *compiled, limit, base_from_working_dir, context.cancel);
  walk.run();
  std::string out;
  if (!walk.lines.empty()) {
    out = "Found " + std::to_string(walk.lines.size()) + " matches:";
    for (const auto& line : walk.lines) out += "\n" + line;
    if (walk.error_count > 0) {
      out += "\nSkipped " + std::to_string(walk.error_count) + " traversal errors while scanning.";
    }
    return ToolOutput::success(std::move(out));
  }
  out = "No files found matching pattern: " + normalized;
  if (walk.error_count > 0) {
    out += "\nSkipped " + std::to_string(walk.error_count) +
           " traversal errors while scanning.\nSample errors:";
    for (const auto& text : walk.error_texts) out += "\n[error] " + text;
  }
  return ToolOutput::success(std::move(out));
}

ToolOutput grep_search(const nlohmann::json& input, const ToolExecutionContext& context) {
  return grep_search_with(input, context, GrepRunOptions{});
}

ToolOutput grep_search_with(const nlohmann::json& input, const ToolExecutionContext& context,
                            const GrepRunOptions& options) {
  const std::string pattern = input_string(input, "pattern").value_or("");
  if (pattern.empty()) return ToolOutput::error("search pattern is required");
  const std::string shown_path = input_string(input, "path").value_or(".");
  const auto file_pattern = input_string(input, "file_pattern");
  const std::uint64_t context_lines = input_uint(input, "context_lines").value_or(0);

  auto confined = confine(context, shown_path);
  if (!confined) return confined.error();
  const std::string search_path = confined->value_or(shown_path);

  std::vector<std::string> rg_args{"--color=never", "--line-number", "--max-count=50"};
  if (context_lines > 0) {
    rg_args.push_back("-C");
    rg_args.push_back(std::to_string(context_lines));
  }
  if (file_pattern) {
    rg_args.push_back("--glob");
    rg_args.push_back(*file_pattern);
  }
  rg_args.insert(rg_args.end(), {"--", pattern, search_path});

  auto rg = run_search_program(options.ripgrep, rg_args, context, options.deadline);
  if (!rg) {
    std::vector<std::string> grep_args{"-rn"};
    if (file_pattern) {
      grep_args.push_back("--include");
      grep_args.push_back(*file_pattern);
    }
    grep_args.insert(grep_args.end(), {"--", pattern, search_path});
    auto grep = run_search_program(options.grep, grep_args, context, options.deadline);
    if (!grep) return ToolOutput::error("Error running grep: " + grep.error());
    if ((grep->timed_out || grep->stopped) && grep->out.empty()) {
      return ToolOutput::error(grep->stopped ? "Error running grep: search was stopped"
                                             : "Error running grep: search stopped after 60 s "
                                               "without results");
    }
    return answer_from_output(grep->out, grep->cut || grep->timed_out || grep->stopped, pattern,
                              shown_path);
  }
  if (rg->cut) return answer_from_output(rg->out, true, pattern, shown_path);
  if (rg->timed_out || rg->stopped) {
    if (rg->out.empty()) {
      return ToolOutput::error(rg->stopped
                                   ? "Error running ripgrep: search was stopped"
                                   : "Error running ripgrep: search stopped after 60 s without "
                                     "results");
    }
    return answer_from_output(rg->out, true, pattern, shown_path);
  }
  const std::string err = core::trim(core::to_valid_utf8(rg->err));
  if (rg->status.signal) {
    return ToolOutput::error("Error running ripgrep: " +
                             (err.empty() ? "ripgrep terminated without an exit code" : err));
  }
  if (rg->status.exit_code == 0) return answer_from_output(rg->out, false, pattern, shown_path);
  if (rg->status.exit_code == 1) {
    return ToolOutput::success("No matches found for '" + pattern + "' in " + shown_path);
  }
  return ToolOutput::error("Error running ripgrep: " +
                           (err.empty() ? "ripgrep reported an error" : err));
}

}  // namespace zentova::infra::tools::search_operations
