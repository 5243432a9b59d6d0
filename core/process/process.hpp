#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"

namespace zentova::core {

// Where a standard stream of the child goes.
enum class Stdio { Pipe, Null, Inherit };

struct ProcessSpec {
  // Looked up in PATH (the child's PATH when `env` or `env_overrides` set one) unless it
  // contains a '/'.
  std::string program;
  std::vector<std::string> args;
  // Replaces the whole environment when set; otherwise the child inherits ours.
  std::optional<std::map<std::string, std::string>> env;
  // Applied on top of `env` (or of the inherited environment), then `env_remove`.
  std::map<std::string, std::string> env_overrides;
  std::vector<std::string> env_remove;
  std::optional<std::string> cwd;
  // run_process writes this to the child's stdin, then closes it (stdin is empty when unset).
  std::optional<std::string> stdin_data;
  // After this long the child's process group is killed and the result says timed_out.
  std::optional<std::chrono::milliseconds> timeout;
  // Bytes kept per output stream; 0 keeps everything. Output past the cap is read and dropped
  // so the child never blocks on a full pipe.
  std::size_t output_cap = 0;
  // The child leads a process group of its own, so a kill reaches its children too.
  bool new_process_group = true;
  // The child gets SIGKILL when this process dies.
  bool die_with_parent = false;
  Stdio stdin_mode = Stdio::Pipe;
  Stdio stdout_mode = Stdio::Pipe;
  Stdio stderr_mode = Stdio::Pipe;
  // terminate(): time between SIGTERM and SIGKILL.
  std::chrono::milliseconds kill_grace{2'000};
  // Line readers (read_line, on_lines) hand a line longer than this over in pieces of this many
  // bytes, so one endless line cannot grow without bound; 0 keeps lines whole.
  std::size_t max_line_bytes = 0;
  // run_process for launchers: once the child has exited, its pipes are read at most this long
  // more, and whatever it started (a background job, an application) is left running instead
  // of being killed with its group. Unset: read to the end; the group goes with the handle.
  std::optional<std::chrono::milliseconds> read_after_exit;
};

struct ProcessOutput {
  int exit_code = -1;         // -1 when ended by a signal
  std::optional<int> signal;  // the signal that ended it
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
  bool cancelled = false;
  bool truncated = false;  // some output went past output_cap
  bool success() const { return exit_code == 0 && !signal && !timed_out && !cancelled; }
};

struct ExitStatus {
  int exit_code = -1;
  std::optional<int> signal;
  bool timed_out = false;
  bool cancelled = false;
  bool success() const { return exit_code == 0 && !signal && !timed_out && !cancelled; }
};

enum class Stream { Stdout, Stderr };

// Starts `spec`, feeds stdin_data, collects both outputs and waits for the end (exit, deadline
// or cancellation; the last two kill the process group). Errors are failures to start.
Result<ProcessOutput, std::string> run_process(const ProcessSpec& spec,
                                               const CancellationToken& token = {});

// A running child. Destroying the handle kills the child (its whole group when it leads
// one) and reaps it, unless detach() was called.
class ChildProcess {
 public:
  static Result<ChildProcess, std::string> spawn(const ProcessSpec& spec);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  ~ChildProcess();

  pid_t pid() const;

  // Blocks until everything is written (or the child closed its stdin, or `token` cancels).
  Result<void, std::string> write_stdin(std::string_view bytes,
                                        const CancellationToken& token = {});
  void close_stdin();

  // The next line without its '\n' (a last line without one is returned too); std::nullopt
  // at end of stream. Errors: "timed out", "cancelled", read failures.
  Result<std::optional<std::string>, std::string> read_line(
      Stream stream, const CancellationToken& token = {},
      std::optional<std::chrono::milliseconds> timeout = std::nullopt);

  // Reads `stream` on a thread of its own, calling `on_line` per line and `on_end` at end of
  // stream. Use either this or read_line on a stream, not both.
  void on_lines(Stream stream, std::function<void(std::string_view line)> on_line,
                std::function<void()> on_end = nullptr);

  // Takes the read end of `stream` out of the handle, for a caller that reads it itself (for
  // example with a bound on line length). The caller owns the descriptor and closes it; -1
  // when the stream is not a pipe or was taken already. It may be non-blocking.
  int take_stream_fd(Stream stream);

  // Waits for the exit. A deadline from spec.timeout or a cancelled token kills the group.
  Result<ExitStatus, std::string> wait(const CancellationToken& token = {});
  // std::nullopt when still running after `timeout` (the child is left running).
  Result<std::optional<ExitStatus>, std::string> wait_for(std::chrono::milliseconds timeout,
                                                          const CancellationToken& token = {});
  std::optional<ExitStatus> try_wait();

  // SIGTERM to the group, SIGKILL after spec.kill_grace, then reaps.
  ExitStatus terminate();
  // SIGKILL to the group, then reaps.
  ExitStatus kill();

  // Lets the child outlive the handle (it is still reaped when it exits).
  void detach();

  // The exit status once the child has exited, without reaping it: until the handle reaps it
  // (wait, try_wait, kill, terminate or the destructor) its pid and group id cannot be reused,
  // so signal() stays safe.
  std::optional<ExitStatus> peek_exit();
  // Sends `sig` to the child's group (or to the child when it leads none). Does nothing once the
  // child has been reaped: the ids may belong to someone else by then.
  void signal(int sig);
  // Blocks until every on_lines reader has reached the end of its stream, at most `timeout`;
  // true when they all did.
  bool wait_readers(std::chrono::milliseconds timeout);

  struct Impl;

 private:
  friend Result<ProcessOutput, std::string> run_process(const ProcessSpec&,
                                                        const CancellationToken&);
  explicit ChildProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Starts a child that outlives us on purpose: its own session, not our child (double fork, so
// no zombie is left), stdio on /dev/null unless Inherit is asked. Returns its pid.
Result<pid_t, std::string> spawn_detached(const ProcessSpec& spec);

}  // namespace zentova::core
