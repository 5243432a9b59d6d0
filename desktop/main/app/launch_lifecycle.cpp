#include "desktop/main/app/launch_lifecycle.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/fs/atomic_write.hpp"
#include "core/fs/paths.hpp"
#include "core/fs/private_paths.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/commands/arg_decoder.hpp"
#include "desktop/main/app/guarded_step.hpp"

namespace zentova::app {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

// The JSON reader's words, as the IPC arguments use them.
std::string invalid_type(const json& value, std::string_view expected) {
  return commands::invalid_type_reason(value, expected);
}

Result<std::uint64_t, std::string> read_unsigned(const json& value, std::uint64_t max,
                                                 std::string_view name) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max) {
    return value.get<std::uint64_t>();
  }
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return tl::unexpected("invalid value: integer `" + value.dump() + "`, expected " +
                          std::string(name));
  }
  if (value.is_number_unsigned()) {
    return tl::unexpected("invalid value: integer `" + value.dump() + "`, expected " +
                          std::string(name));
  }
  return tl::unexpected(invalid_type(value, name));
}

Result<std::string, std::string> read_string(const json& value) {
  if (!value.is_string()) return tl::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>, std::string> read_optional_string(const json& object,
                                                                     std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  auto text = read_string(*it);
  if (!text) return tl::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<const json*, std::string> require(const json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return tl::unexpected(missing_field(key));
  return &*it;
}

Result<LaunchOwner, std::string> read_owner(const json& value) {
  if (!value.is_object()) return tl::unexpected(invalid_type(value, "struct LaunchOwner"));
  LaunchOwner owner;
  auto pid = require(value, "pid");
  if (!pid) return tl::unexpected(pid.error());
  auto pid_value = read_unsigned(**pid, UINT32_MAX, "u32");
  if (!pid_value) return tl::unexpected(pid_value.error());
  owner.pid = static_cast<std::uint32_t>(*pid_value);
  for (auto [key, target] : {std::pair{"appVersion", &owner.app_version},
                             std::pair{"executablePath", &owner.executable_path}}) {
    auto member = require(value, key);
    if (!member) return tl::unexpected(member.error());
    auto text = read_string(**member);
    if (!text) return tl::unexpected(text.error());
    *target = std::move(*text);
  }
  auto started = require(value, "startedAtEpochMs");
  if (!started) return tl::unexpected(started.error());
  auto started_value = read_unsigned(**started, UINT64_MAX, "u64");
  if (!started_value) return tl::unexpected(started_value.error());
  owner.started_at_epoch_ms = *started_value;
  return owner;
}

Result<VersionCleanupRecord, std::string> read_cleanup(const json& value) {
  if (!value.is_object()) return tl::unexpected(invalid_type(value, "struct VersionCleanupRecord"));
  VersionCleanupRecord record;
  auto from = read_optional_string(value, "fromVersion");
  if (!from) return tl::unexpected(from.error());
  record.from_version = std::move(*from);
  auto to = require(value, "toVersion");
  if (!to) return tl::unexpected(to.error());
  auto to_text = read_string(**to);
  if (!to_text) return tl::unexpected(to_text.error());
  record.to_version = std::move(*to_text);
  auto cleaned = require(value, "cleanedAtEpochMs");
  if (!cleaned) return tl::unexpected(cleaned.error());
  auto cleaned_value = read_unsigned(**cleaned, UINT64_MAX, "u64");
  if (!cleaned_value) return tl::unexpected(cleaned_value.error());
  record.cleaned_at_epoch_ms = *cleaned_value;
  return record;
}

std::string trimmed(std::string_view text) { return core::trim(text); }

}  // namespace

Result<LaunchState, std::string> parse_launch_state(std::string_view text) {
  auto parsed = core::parse_json(text, core::JsonMode::Strict);
  if (!parsed) return tl::unexpected(parsed.error());
  const json& root = *parsed;
  if (!root.is_object()) return tl::unexpected(invalid_type(root, "struct LaunchState"));
  LaunchState state;
  auto schema = require(root, "schemaVersion");
  if (!schema) return tl::unexpected(schema.error());
  auto schema_value = read_unsigned(**schema, UINT32_MAX, "u32");
  if (!schema_value) return tl::unexpected(schema_value.error());
  state.schema_version = static_cast<std::uint32_t>(*schema_value);
  auto last = read_optional_string(root, "lastStartedVersion");
  if (!last) return tl::unexpected(last.error());
  state.last_started_version = std::move(*last);
  if (auto it = root.find("owner"); it != root.end() && !it->is_null()) {
    auto owner = read_owner(*it);
    if (!owner) return tl::unexpected(owner.error());
    state.owner = std::move(*owner);
  }
  if (auto it = root.find("lastVersionCleanup"); it != root.end() && !it->is_null()) {
    auto cleanup = read_cleanup(*it);
    if (!cleanup) return tl::unexpected(cleanup.error());
    state.last_version_cleanup = std::move(*cleanup);
  }
  return state;
}

std::string serialize_launch_state(const LaunchState& state) {
  ordered_json out;
  out["schemaVersion"] = state.schema_version;
  out["lastStartedVersion"] =
      state.last_started_version ? ordered_json(*state.last_started_version) : ordered_json();
  if (state.owner) {
    ordered_json owner;
    owner["pid"] = state.owner->pid;
    owner["appVersion"] = state.owner->app_version;
    owner["executablePath"] = state.owner->executable_path;
    owner["startedAtEpochMs"] = state.owner->started_at_epoch_ms;
    out["owner"] = std::move(owner);
  } else {
    out["owner"] = nullptr;
  }
  if (state.last_version_cleanup) {
    const auto& record = *state.last_version_cleanup;
    ordered_json cleanup;
    cleanup["fromVersion"] =
        record.from_version ? ordered_json(*record.from_version) : ordered_json();
    cleanup["toVersion"] = record.to_version;
    cleanup["cleanedAtEpochMs"] = record.cleaned_at_epoch_ms;
    out["lastVersionCleanup"] = std::move(cleanup);
  } else {
    out["lastVersionCleanup"] = nullptr;
  }
  return core::dump_json(out, 2);
}

LaunchStateRepository::LaunchStateRepository()
    : path_(core::zentova_data_dir() / "v1" / "runtime" / "launch_state.json") {}

Result<LaunchState, std::string> LaunchStateRepository::load() const {
  std::error_code ec;
  auto status = std::filesystem::status(path_, ec);
  if (ec || !std::filesystem::exists(status)) return LaunchState{};
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    return tl::unexpected("Failed to read launch state: " + std::system_category().message(errno));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return tl::unexpected(std::string("Failed to read launch state: read error"));
  std::string text = buffer.str();
  if (!core::is_valid_utf8(text)) {
    return tl::unexpected(
        std::string("Failed to read launch state: stream did not contain valid UTF-8"));
  }
  auto state = parse_launch_state(text);
  if (!state) return tl::unexpected("Failed to parse launch state: " + state.error());
  return state;
}

Result<void, std::string> LaunchStateRepository::save(const LaunchState& state) const {
  auto parent = path_.parent_path();
  if (parent.empty())
    return tl::unexpected(std::string("Launch state path has no parent directory"));
  // Private data like everything under the data folder: 0700 folders, a 0600 file.
  if (auto made = core::create_private_dirs(parent, parent); !made) {
    return tl::unexpected("Failed to create launch state dir: " + made.error());
  }
  if (auto written = core::atomic_write(path_, serialize_launch_state(state), 0600); !written) {
    return tl::unexpected("Failed to replace launch state: " + written.error().to_string());
  }
  return {};
}

std::optional<std::string> process_executable_path(pid_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string path = core::to_valid_utf8(target.native());
  if (path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  if (path.empty()) return std::nullopt;
  return path;
}

bool process_is_alive(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  // A zombie has exited; only its parent has not collected it yet.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (stat && std::getline(stat, line)) {
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
      return false;
    }
  }
  return true;
}

bool executable_path_matches(const std::optional<std::string>& current, std::string_view recorded) {
  if (!current) return false;
  std::string a = trimmed(*current);
  std::string b = trimmed(recorded);
  return !a.empty() && a == b;
}

std::uint64_t epoch_millis_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

LaunchLifecycleServices& launch_lifecycle_services() {
  static LaunchLifecycleServices services;
  return services;
}

ProcessFacts ProcessFacts::current() {
  pid_t pid = ::getpid();
  return {pid, process_executable_path(pid).value_or(""), epoch_millis_now()};
}

void reconcile_launch_lifecycle(std::string_view app_version) {
  reconcile_launch_lifecycle(app_version, LaunchStateRepository(), launch_lifecycle_services(),
                             core::Logger(), ProcessFacts::current());
}

void reconcile_launch_lifecycle(std::string_view app_version, const LaunchStateRepository& repo,
                                const LaunchLifecycleServices& services, const core::Logger& logger,
                                const ProcessFacts& self, const ReconcileOptions& options) {
  auto loaded = repo.load();
  if (!loaded) {
    logger.record("WARN", "Launch lifecycle reconciliation failed: " + loaded.error());
    return;
  }
  LaunchState state = std::move(*loaded);
  const bool version_is_new =
      !state.last_started_version || *state.last_started_version != app_version;
  const std::optional<std::string> previous_version = state.last_started_version;
  const bool vispanels_running = services.vispanels_are_running && services.vispanels_are_running();

  bool live_previous_owner = false;
  if (state.owner && static_cast<pid_t>(state.owner->pid) != self.pid) {
    const LaunchOwner& owner = *state.owner;
    const pid_t pid = static_cast<pid_t>(owner.pid);
    const bool same_build = owner.app_version == app_version &&
                            owner.executable_path == self.executable_path && !vispanels_running;
    const bool alive = process_is_alive(pid);
    const bool path_matches =
        executable_path_matches(process_executable_path(pid), owner.executable_path);
    if (same_build) {
      live_previous_owner = alive && path_matches;
    } else if (alive && !path_matches) {
      logger.record("WARN", "Launch lifecycle refused to terminate pid " + std::to_string(pid) +
                                " because it no longer matches the recorded Zentova owner");
    } else if (alive) {
      logger.record(
          "INFO", "Launch lifecycle reclaiming previous Zentova owner pid=" + std::to_string(pid) +
                      " version=" + owner.app_version + " path=" + owner.executable_path);
      ::kill(pid, SIGTERM);
      const auto deadline = std::chrono::steady_clock::now() + options.reclaim_deadline;
      while (true) {
        if (std::chrono::steady_clock::now() >= deadline) {
          logger.record("WARN", "Previous Zentova owner pid " + std::to_string(pid) +
                                    " did not exit after SIGTERM; sending SIGKILL");
          ::kill(pid, SIGKILL);
          break;
        }
        if (!process_is_alive(pid)) break;
        std::this_thread::sleep_for(options.reclaim_poll);
      }
    }
  }

  if (version_is_new) {
    logger.record("INFO",
                  "Launch lifecycle running first-start resource cleanup for this app version");
    shutdown_all_live_runtime_resources(logger, services);
    if (services.cleanup_orphaned_vispanels) services.cleanup_orphaned_vispanels();
  }
  if (!live_previous_owner) {
    for (const auto& cleanup : services.orphan_cleanups) {
      if (!cleanup) continue;
      if (auto thrown =
              exception_of_step("Orphan clean-up", [&] { cleanup("launch lifecycle"); })) {
        logger.record("WARN", *thrown);
      }
    }
  }

  state.schema_version = 1;
  state.last_started_version = std::string(app_version);
  state.owner = LaunchOwner{static_cast<std::uint32_t>(self.pid), std::string(app_version),
                            self.executable_path, self.started_at_epoch_ms};
  if (version_is_new) {
    state.last_version_cleanup =
        VersionCleanupRecord{previous_version, std::string(app_version), epoch_millis_now()};
  }
  auto saved = repo.save(state);
  if (!saved) logger.record("WARN", "Launch lifecycle reconciliation failed: " + saved.error());
}

void shutdown_all_live_runtime_resources(const core::Logger& logger,
                                         const LaunchLifecycleServices& services) {
  for (const auto& stop : services.owned_runtime_stops) {
    if (!stop) continue;
    if (auto thrown = exception_of_step("Owned runtime stop", [&] { stop(logger); })) {
      logger.record("WARN", *thrown);
    }
  }
}

void shutdown_all_owned_runtime_processes(std::string_view reason) {
  core::Logger logger;
  logger.record("INFO",
                "Shutting down Zentova-owned runtime processes (" + std::string(reason) + ")");
  shutdown_all_live_runtime_resources(logger, launch_lifecycle_services());
}

void release_launch_owner_for_current_process() {
  release_launch_owner(LaunchStateRepository(), core::Logger(), ::getpid());
}

void release_launch_owner(const LaunchStateRepository& repo, const core::Logger& logger,
                          pid_t self_pid) {
  auto loaded = repo.load();
  if (!loaded) {
    logger.record("WARN", "Launch owner release failed: " + loaded.error());
    return;
  }
  if (!loaded->owner || static_cast<pid_t>(loaded->owner->pid) != self_pid) return;
  loaded->owner.reset();
  auto saved = repo.save(*loaded);
  if (!saved) logger.record("WARN", "Launch owner release failed: " + saved.error());
}

}  // namespace zentova::app
