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

#include "core/log/logger.hpp"

// The stop state and child-process registry shared by everything that runs on behalf of a
// conversation: stop marks per conversation, one global stop flag, and the live children that a
// stop must kill. Command runs (shell commands through /bin/sh) join this class with the shell
// tools; agent turns, sub-agents and coding-agent sessions use the stop state and the registry.
namespace zentova::infra {

// A thread-safe "should this stop now?" question, cloned into every loop that must watch it.
using StopCheck = std::function<bool()>;

class ProcessManager {
 public:
  ProcessManager();
  ProcessManager(const ProcessManager&) = delete;
  ProcessManager& operator=(const ProcessManager&) = delete;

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
  // SIGTERM to the group and the process, 100 ms, SIGKILL to both; failures ignored.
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
  // Clears the global flag (command runners call it before each command).
  void reset();

  // The stop check of a command run: with an id, true when the global flag is set or the id is
  // marked; without, true when the global flag is set.
  StopCheck make_stop_check(std::optional<std::string> conversation_id) const;

  // The stop check of an agent turn: true when the conversation is marked, or when a global stop
  // is signalled after this check was made. Unlike the command runs' check it does not read the
  // global flag, which only command runners clear: an old global stop must not end every later
  // turn at once.
  StopCheck make_turn_stop_check(std::string conversation_id) const;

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

  std::shared_ptr<core::Logger> logger_;
  mutable std::mutex processes_mutex_;
  std::map<std::uint64_t, std::uint32_t> processes_;
  mutable std::mutex conversations_mutex_;
  std::map<std::uint64_t, std::string> process_conversations_;
  std::shared_ptr<StopState> stop_;
  std::atomic<std::uint64_t> next_id_{1};
};

// The process-wide instance, created on first use.
ProcessManager& process_manager();

}  // namespace zentova::infra
