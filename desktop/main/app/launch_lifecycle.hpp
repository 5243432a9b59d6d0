#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"

namespace zentova::app {

struct LaunchOwner {
  std::uint32_t pid = 0;
  std::string app_version;
  std::string executable_path;  // "" when it could not be determined
  std::uint64_t started_at_epoch_ms = 0;
  bool operator==(const LaunchOwner&) const = default;
};

struct VersionCleanupRecord {
  std::optional<std::string> from_version;
  std::string to_version;
  std::uint64_t cleaned_at_epoch_ms = 0;
  bool operator==(const VersionCleanupRecord&) const = default;
};

// ~/.zentova/v1/runtime/launch_state.json. The default (no file) has schema version 0.
struct LaunchState {
  std::uint32_t schema_version = 0;
  std::optional<std::string> last_started_version;
  std::optional<LaunchOwner> owner;
  std::optional<VersionCleanupRecord> last_version_cleanup;
  bool operator==(const LaunchState&) const = default;
};

// Strict: a missing required key, a repeated key, a wrong type or trailing text is an error.
Result<LaunchState, std::string> parse_launch_state(std::string_view text);
// Pretty JSON, two-space indent, every key written (absent as null), no final newline.
std::string serialize_launch_state(const LaunchState& state);

class LaunchStateRepository {
 public:
  // HOME (or ".") / .zentova / v1 / runtime / launch_state.json
  LaunchStateRepository();
  explicit LaunchStateRepository(std::filesystem::path state_path) : path_(std::move(state_path)) {}

  const std::filesystem::path& path() const { return path_; }

  // The default state when the file's metadata cannot be read.
  Result<LaunchState, std::string> load() const;
  // Replaces the file whole (a temporary sibling and one rename), folders 0700, file 0600.
  Result<void, std::string> save(const LaunchState& state) const;

 private:
  std::filesystem::path path_;
};

// The executable of a running process, from /proc/<pid>/exe. A binary replaced while running
// reads "<path> (deleted)"; the suffix is dropped, so it still names the same path.
std::optional<std::string> process_executable_path(pid_t pid);
// Gone only when the process does not exist (ESRCH) or has already exited (a zombie).
bool process_is_alive(pid_t pid);
// Both paths present, trimmed, equal and not empty.
bool executable_path_matches(const std::optional<std::string>& current, std::string_view recorded);

std::uint64_t epoch_millis_now();

// What other subsystems contribute to the launch lifecycle. Each member is left empty until its
// subsystem exists; an empty member is skipped (there is nothing of it to find or stop).
struct LaunchLifecycleServices {
  std::function<bool()> vispanels_are_running;
  std::function<void()> cleanup_orphaned_vispanels;
  // Run with the reason "launch lifecycle" when there is no live previous owner.
  std::vector<std::function<void(std::string_view reason)>> orphan_cleanups;
  // shutdown_all_live_runtime_resources, in this order: ACP tab sessions, MCP servers, local
  // inference, virtual display, keep-awake, voice, telemetry, process manager.
  std::vector<std::function<void(const core::Logger&)>> owned_runtime_stops;
};

// The process-wide set, filled by install_launch_lifecycle_services() (app_wiring.cpp).
LaunchLifecycleServices& launch_lifecycle_services();

// Facts about the starting process.
struct ProcessFacts {
  pid_t pid;
  std::string executable_path;
  std::uint64_t started_at_epoch_ms;
  static ProcessFacts current();
};

struct ReconcileOptions {
  std::chrono::milliseconds reclaim_deadline{2'000};
  std::chrono::milliseconds reclaim_poll{100};
};

void reconcile_launch_lifecycle(std::string_view app_version);
void reconcile_launch_lifecycle(std::string_view app_version, const LaunchStateRepository& repo,
                                const LaunchLifecycleServices& services, const core::Logger& logger,
                                const ProcessFacts& self, const ReconcileOptions& options = {});

void shutdown_all_live_runtime_resources(const core::Logger& logger,
                                         const LaunchLifecycleServices& services);
void shutdown_all_owned_runtime_processes(std::string_view reason);

void release_launch_owner_for_current_process();
void release_launch_owner(const LaunchStateRepository& repo, const core::Logger& logger,
                          pid_t self_pid);

}  // namespace zentova::app
