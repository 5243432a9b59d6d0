#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/log/logger.hpp"
#include "core/runtime/cancellation.hpp"
#include "modules/agent-core/src/agent_records.hpp"
#include "modules/agent-core/src/tools/registry/tool_registry.hpp"

namespace zentova::platform {
class AppHandle;
}

// The bookkeeping of SDK extension processes for agent runs: which extensions are registered,
// which run (with their last activity), per-extension start locks, idle eviction and stopping.
// Processes are started through a launcher; this build's default launcher answers that extension
// processes are not available yet, and every caller treats that as a fail-open start failure.
namespace zentova::infra::extension_host {

// One SDK extension process as configured; two configurations are equal only when every field
// is.
struct ExtensionProcessConfig {
  std::string id;
  std::string display_name;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> working_dir;
  std::uint64_t startup_timeout_ms = 10'000;
  bool provides_hooks = false;
  bool provides_tools = false;
  bool provides_subagents = false;
  bool provides_tool_approval = false;

  bool operator==(const ExtensionProcessConfig&) const = default;
};

struct SubAgentToolPolicyCapability {
  std::optional<bool> inherit;
  std::optional<std::vector<std::string>> allow;
  std::optional<std::vector<std::string>> deny;
};

// A sub-agent an extension offers.
struct SubAgentCapability {
  std::string name;
  std::string description;
  std::optional<std::string> system_prompt;
  std::optional<std::string> model_id;
  std::optional<SubAgentToolPolicyCapability> tool_policy;
  std::optional<agent::SubAgentContextPolicy> context_policy;
};

struct ExtensionCapabilities {
  std::optional<std::vector<nlohmann::json>> tools;  // each {"name","description","inputSchema"}
  std::optional<std::vector<SubAgentCapability>> subagents;
};

// One running extension process, shared. Keeps the time of its last activity under a lock of its
// own.
class ExtensionProcessClient {
 public:
  virtual ~ExtensionProcessClient() = default;

  virtual Result<ExtensionCapabilities, std::string> capabilities(
      const core::CancellationToken& cancel) = 0;
  virtual Result<nlohmann::json, std::string> call_tool(const std::string& name,
                                                        const nlohmann::json& input,
                                                        const core::CancellationToken& cancel) = 0;
  // Asks the process to end and waits at most `limit`; an error text when it failed or did not
  // end in time ("timed out").
  virtual Result<void, std::string> stop(std::chrono::milliseconds limit) = 0;
  // Kills the process group; never fails.
  virtual void kill() = 0;

  std::chrono::steady_clock::time_point last_activity() const;
  void touch(std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now());

 private:
  mutable std::mutex activity_mutex_;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
};

using ExtensionLauncher =
    std::function<Result<std::shared_ptr<ExtensionProcessClient>, std::string>(
        const ExtensionProcessConfig& config)>;

inline constexpr const char* kExtensionProcessesNotAvailable =
    "Extension processes are not available yet in this build.";

// The launcher of this build: every start answers kExtensionProcessesNotAvailable.
Result<std::shared_ptr<ExtensionProcessClient>, std::string> unavailable_extension_launcher(
    const ExtensionProcessConfig& config);

inline constexpr std::chrono::seconds kExtensionIdleLimit{300};
inline constexpr std::chrono::seconds kExtensionStopLimit{3};

class ExtensionProcessManager : public std::enable_shared_from_this<ExtensionProcessManager> {
 public:
  static std::shared_ptr<ExtensionProcessManager> new_with_app_handle(
      platform::AppHandle* app_handle, ExtensionLauncher launcher = unavailable_extension_launcher,
      core::Logger logger = core::Logger());

  // Extension events have no dispatcher to feed until extension processes exist.
  void start_event_dispatcher() {}

  bool is_empty() const;
  std::vector<std::string> registered_subagent_provider_extension_ids() const;
  // Sorted by their bytes.
  std::vector<std::string> registered_tool_provider_extension_ids() const;
  std::vector<std::string> registered_hook_provider_extension_ids() const;
  std::optional<ExtensionProcessConfig> registered_config(std::string_view id) const;

  // The running client, starting it first when none runs; concurrent starts of one extension
  // wait on its start lock.
  Result<std::shared_ptr<ExtensionProcessClient>, std::string> ensure_started(
      const std::string& id);
  std::shared_ptr<ExtensionProcessClient> running_client(std::string_view id) const;
  std::vector<std::string> running_extension_ids() const;

  // Asks the process to stop within 3 seconds, then kills its group on an error or time-out
  // (each logged at WARN). Never fails.
  void stop_client_with_timeout(const std::shared_ptr<ExtensionProcessClient>& client,
                                const std::string& id, const std::string& reason);
  // Takes every running client out under the lock, then stops them one after another with the
  // reason "shutdown".
  void stop_all();

  // Stops running clients idle for more than `limit` (exactly the limit is not idle).
  void evict_idle(std::chrono::seconds limit,
                  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Makes the registrations equal to `configs`: drops unlisted ones, stores new and changed ones
  // (logging them) and stops the processes of dropped and changed ones with "config refresh".
  void register_extensions(std::vector<ExtensionProcessConfig> configs);
  // Starts every registered hook provider; failures are logged (fail-open).
  void start_hook_provider_extensions();
  void refresh_tool_approval_available_from_clients();
  std::set<std::string> tool_approval_provider_ids() const;

  void set_shutting_down(bool value);
  bool is_shutting_down() const;
  std::size_t start_lock_count() const;

  const core::Logger& logger() const { return logger_; }

 private:
  ExtensionProcessManager(ExtensionLauncher launcher, core::Logger logger)
      : launcher_(std::move(launcher)), logger_(std::move(logger)) {}
  std::string display_name_of(const std::string& id) const;

  ExtensionLauncher launcher_;
  core::Logger logger_;
  mutable std::mutex configs_mutex_;
  std::map<std::string, ExtensionProcessConfig> configs_;
  mutable std::mutex clients_mutex_;
  std::map<std::string, std::shared_ptr<ExtensionProcessClient>> clients_;
  mutable std::mutex start_locks_mutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> start_locks_;
  mutable std::mutex approval_mutex_;
  std::set<std::string> tool_approval_providers_;
  mutable std::mutex shutdown_mutex_;
  bool shutting_down_ = false;
};

// Brings the manager in line with the enabled SDK extensions at the start of a turn: idle
// eviction, then (for a non-empty list) registration and the start of hook providers. An empty
// list leaves the registrations alone: a tool-less turn must not tear down what others use.
void reconcile_agent_loop_extensions(std::vector<ExtensionProcessConfig> configs,
                                     ExtensionProcessManager& manager);

// The registry name of an extension's tool or sub-agent: "ext_{id}_{name}", both parts ASCII
// lower-cased with every character outside a-z, 0-9 and "_" written as "_".
std::string extension_tool_registered_name(std::string_view extension_id, std::string_view name);

// Registers the extension's tools as callable tools of the registry, each checked by the
// extension tool schema validator first; the first failing tool ends the registration with
// "SDK extension tool '{}' from extension '{}' failed schema validation: {}".
Result<void, std::string> register_sdk_extension_tools(
    agent::ToolRegistry& registry, const std::string& extension_id,
    const std::vector<nlohmann::json>& tools, std::shared_ptr<ExtensionProcessManager> manager);

// The process-wide agent-loop manager; none until set-up sets it (not in this build).
void set_agent_loop_extension_manager(std::shared_ptr<ExtensionProcessManager> manager);
std::shared_ptr<ExtensionProcessManager> agent_loop_extension_manager();

}  // namespace zentova::infra::extension_host
