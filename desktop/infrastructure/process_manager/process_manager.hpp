#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"

// The stop state and child-process registry shared by everything that runs on behalf of a
// conversation: stop marks per conversation, one global stop flag, and the live children that a
// stop must kill. Command runs (shell commands through /bin/sh) join this class with the shell
// tools; agent turns, sub-agents and coding-agent sessions use the stop state and the registry.
namespace zentova::infra {

// A thread-safe "should this stop now?" question, cloned into every loop that must watch it.
using StopCheck = std::function<bool()>;

// The options of one command run; the empty value is the default.
struct ProcessRunOptions {
  // Per-stream collection limit; 65536 when absent.
  std::optional<std::size_t> max_output_bytes;
  // Set on top of the inherited environment; later pairs win.
  std::vector<std::pair<std::string, std::string>> env;
  // Written to the child's standard input, which is otherwise /dev/null.
  std::optional<std::string> stdin_text;
  // Registers the child under the conversation, so a stop of it ends the run.
  std::optional<std::string> conversation_id;
};

struct ProcessRunOutput {
  std::string stdout_text;  // collected lines joined with "\n"
  std::string stderr_text;
  int exit_code = -1;  // -1 when ended by a signal or stopped
};

// Every output line as it arrives, from either reader thread (true: standard error).
using LineCallback = std::function<void(std::string_view line, bool is_stderr)>;

// How a registered child is signalled (the whole group when it leads one).
using SignalTarget = std::function<void(int sig)>;

inline constexpr std::size_t kDefaultMaxOutputBytes = 65536;
// Longer output lines are delivered in pieces of this size.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

class ProcessManager {
 public:
  ProcessManager();
  ProcessManager(const ProcessManager&) = delete;
  ProcessManager& operator=(const ProcessManager&) = delete;

  // ---- command runs ----

  // Runs `/bin/sh -c command` in its own process group to completion (or a stop) on the
  // calling thread. A stop of the run's conversation, or a stop of everything signalled after
  // the run started, kills the group and gives exit code -1. Once the shell has exited, output
  // is read for at most 500 ms more: a background job that keeps the pipes open is left running.
  Result<ProcessRunOutput, std::string> run_blocking_with_options(
      std::string_view command, std::optional<std::string> working_dir,
      const ProcessRunOptions& options);
  Result<ProcessRunOutput, std::string> run_streaming(std::string_view command,
                                                      std::optional<std::string> working_dir,
                                                      LineCallback on_line);
  Result<ProcessRunOutput, std::string> run_streaming_with_options(
      std::string_view command, std::optional<std::string> working_dir,
      const ProcessRunOptions& options, LineCallback on_line);

  // Blank or absent means "~"; "~", "~/..." and "~\\..." expand to the home folder; anything
  // else is taken literally. The folder must exist.
  static Result<std::string, std::string> normalize_working_dir(
      const std::optional<std::string>& working_dir);
  // HOME, else USERPROFILE, else "HOME/USERPROFILE is not set".
  static Result<std::string, std::string> resolve_home_dir();

  // ---- registry of live children ----

  // Records a running child and answers its registry id (1, 2, 3, ... never reused). Logs
  // "Registering process: id={id}, pid={pid}".
  std::uint64_t register_pid(std::uint32_t pid);
  // register_pid, then tags the id with the conversation.
  std::uint64_t register_pid_for(std::string_view conversation_id, std::uint32_t pid);
  // Removes the id (logging "Unregistering process: ..." when it was there) and its tag.
  void unregister(std::uint64_t registry_id);
  // When registered: removes it, logs "Killing process: ..." and kills the process group. The
  // tag is removed in every case. True when the id was registered.
  bool kill(std::uint64_t registry_id);
  // Kills every registered process, then empties the registry and the tags.
  void kill_all();
  // SIGTERM to the group and the process, 100 ms, SIGKILL to both; failures ignored. The
  // process is reached through a pidfd, so an id that was reused meanwhile is left alone.
  void kill_pid(std::uint32_t pid) const;
  std::size_t get_process_count() const;
  bool has_running_processes() const;

  // ---- stop state ----

  // True when the global flag is set or the conversation is marked stopped.
  bool should_stop_for(std::string_view conversation_id) const;
  // Logs "Signal stop for conversation {id}", marks it and kills its tagged children.
  void signal_stop_for(std::string_view conversation_id);
  // Removes the conversation's mark; nothing is logged.
  void reset_for(std::string_view conversation_id);
  // Logs "Signal stop received - stopping all processes", sets the global flag, counts one more
  // global stop and kills every registered child.
  void signal_stop();
  // Clears the global flag.
  void reset();

  // The stop check of a command run: true when the conversation (if any) is marked, or when a
  // global stop is signalled after this check was made. Nobody clears the global flag for
  // others, so an old global stop never ends a later run.
  StopCheck make_stop_check(std::optional<std::string> conversation_id) const;

  // The stop check of an agent turn: true when the conversation is marked, or when a global stop
  // is signalled after this check was made.
  StopCheck make_turn_stop_check(std::string conversation_id) const;
  // Whether the conversation carries a stop mark (the global flag is not read).
  bool is_conversation_stopped(std::string_view conversation_id) const;

  bool global_stop_flag() const;
  std::uint64_t global_stop_count() const;

  const core::Logger& logger() const { return *logger_; }

 private:
  struct StopState {
    std::atomic<bool> stop_flag{false};
    std::atomic<std::uint64_t> global_stops{0};
    mutable std::mutex stopped_mutex;
    std::set<std::string, std::less<>> stopped_conversations;

    bool is_marked(std::string_view conversation_id) const;
  };

  struct Registered {
    std::uint32_t pid = 0;
    SignalTarget signal;
  };

  std::uint64_t register_target(std::uint32_t pid, SignalTarget signal,
                                const std::optional<std::string>& conversation_id);
  // SIGTERM to every target, one 100 ms pause, SIGKILL to every target; no lock held.
  void escalate(const std::vector<std::pair<std::uint64_t, Registered>>& victims) const;

  std::shared_ptr<core::Logger> logger_;
  mutable std::mutex processes_mutex_;
  std::map<std::uint64_t, Registered> processes_;
  mutable std::mutex conversations_mutex_;
  std::map<std::uint64_t, std::string> process_conversations_;
  std::shared_ptr<StopState> stop_;
  std::atomic<std::uint64_t> next_id_{1};
};

// The process-wide instance, created on first use.
ProcessManager& process_manager();

}  // namespace zentova::infra
