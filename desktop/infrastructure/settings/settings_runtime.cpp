#include "desktop/infrastructure/settings/settings_runtime.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>

#include "core/fs/io_error.hpp"
#include "core/fs/paths.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/settings/file_io.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"

namespace zentova::infra {
namespace {

// Escapes one Exec argument: quoted, with the quoting rule's escapes, then the string rule's
// backslash doubling; "%" doubled for the field codes.
std::string quoted_exec_argument(std::string_view text) {
  std::string quoted;
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string out = "\"";
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string, std::string> current_executable() {
  std::string buffer(4096, '\0');
  const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (got < 0) return tl::unexpected(core::io_error_text(errno));
  buffer.resize(static_cast<std::size_t>(got));
  return core::to_valid_utf8(buffer);
}

Result<void, std::string> write_plain(const std::filesystem::path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(core::io_error_text(errno));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return tl::unexpected(core::io_error_text(error));
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) return tl::unexpected(core::io_error_text(errno));
  return {};
}

struct PanelCell {
  std::mutex mutex;
  PanelPosition position = PanelPosition::BottomRight;
  std::function<void(PanelPosition)> sink;
};

PanelCell& panel_cell() {
  static PanelCell cell;
  return cell;
}

struct FlagsCell {
  std::shared_mutex mutex;
  ExperimentFlags flags;
};

FlagsCell& flags_cell() {
  static FlagsCell cell;
  return cell;
}

struct HooksCell {
  std::mutex mutex;
  SettingsRuntimeHooks hooks;
};

HooksCell& hooks_cell() {
  static HooksCell cell;
  return cell;
}

bool switch_value(const core::Json& settings, const char* key) {
  auto it = settings.find(key);
  return it != settings.end() && it->is_boolean() && it->get<bool>();
}

bool group_changed(const core::Json& before, const core::Json& after,
                   std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto a = before.is_object() ? before.find(key) : before.end();
    auto b = after.is_object() ? after.find(key) : after.end();
    const bool in_a = before.is_object() && a != before.end();
    const bool in_b = after.is_object() && b != after.end();
    if (!in_a && !in_b) continue;
    if (in_a != in_b) return true;
    if (!settings_values_equal(*a, *b)) return true;
  }
  return false;
}

}  // namespace

// ---- launch at login ----

std::filesystem::path autostart_entry_path(const std::filesystem::path& home) {
  return home / ".config" / "autostart" / AUTOSTART_FILE_NAME;
}

std::string autostart_entry_text(std::string_view executable) {
  std::string out;
  out += "[Desktop Entry]\n";
  out += "Type=Application\n";
  out += "Name=Zentova\n";
  out += "Exec=" + quoted_exec_argument(executable) + "\n";
  out += "Terminal=false\n";
  out += "X-GNOME-Autostart-enabled=true\n";
  return out;
}

Result<void, std::string> sync_open_on_startup(bool enabled) {
  if (!core::home_dir_from_env()) {
    return tl::unexpected(std::string("HOME environment variable is not set"));
  }
  auto executable = current_executable();
  if (!executable) {
    return tl::unexpected("Failed to resolve current executable path: " + executable.error());
  }
  return sync_open_on_startup_for(enabled, *executable);
}

Result<void, std::string> sync_open_on_startup_for(bool enabled, std::string_view executable) {
  auto home = core::home_dir_from_env();
  if (!home) return tl::unexpected(std::string("HOME environment variable is not set"));
  const auto path = autostart_entry_path(*home);
  if (enabled) {
    const auto folder = path.parent_path();
    if (auto made = settings_io::create_dirs(folder); !made) {
      return tl::unexpected("Failed to create autostart directory " + folder.string() + ": " +
                            made.error());
    }
    if (auto written = write_plain(path, autostart_entry_text(executable)); !written) {
      return tl::unexpected("Failed to write autostart entry " + path.string() + ": " +
                            written.error());
    }
    return {};
  }
  if (settings_io::metadata_readable(path)) {
    if (auto removed = settings_io::remove_file(path); !removed) {
      return tl::unexpected("Failed to remove autostart entry " + path.string() + ": " +
                            removed.error());
    }
  }
  return {};
}

Result<void, std::string> sync_open_on_startup_from_saved_settings() {
  auto stored = AppSettingsRepository().load();
  if (!stored) return tl::unexpected(stored.error().to_string());
  if (!*stored || !(*stored)->is_object()) return {};
  auto it = (*stored)->find("openOnStartup");
  if (it == (*stored)->end() || !it->is_boolean()) return {};
  return sync_open_on_startup(it->get<bool>());
}

// ---- panel position ----

PanelPosition panel_position_from_settings(const core::Json& settings) {
  if (settings.is_object()) {
    auto it = settings.find("windowPosition");
    if (it != settings.end() && it->is_string()) {
      if (*it == "bottom-left") return PanelPosition::BottomLeft;
      if (*it == "center") return PanelPosition::Center;
    }
  }
  return PanelPosition::BottomRight;
}

void record_panel_position(PanelPosition position) {
  std::function<void(PanelPosition)> sink;
  {
    std::lock_guard lock(panel_cell().mutex);
    panel_cell().position = position;
    sink = panel_cell().sink;
  }
  if (sink) sink(position);
}

PanelPosition recorded_panel_position() {
  std::lock_guard lock(panel_cell().mutex);
  return panel_cell().position;
}

void set_panel_position_sink(std::function<void(PanelPosition)> sink) {
  std::lock_guard lock(panel_cell().mutex);
  panel_cell().sink = std::move(sink);
}

Result<void, std::string> sync_panel_position_from_saved_settings() {
  auto stored = AppSettingsRepository().load();
  if (!stored) return tl::unexpected(stored.error().to_string());
  record_panel_position(panel_position_from_settings(*stored ? **stored : default_app_settings()));
  return {};
}

// ---- experiment flags ----

ExperimentFlags get_experiment_flags() {
  std::shared_lock lock(flags_cell().mutex);
  return flags_cell().flags;
}

void set_experiment_flags(ExperimentFlags flags) {
  std::unique_lock lock(flags_cell().mutex);
  flags_cell().flags = flags;
}

// ---- runtime syncs ----

void set_settings_runtime_hooks(SettingsRuntimeHooks hooks) {
  std::lock_guard lock(hooks_cell().mutex);
  hooks_cell().hooks = std::move(hooks);
}

SettingsRuntimeHooks settings_runtime_hooks() {
  std::lock_guard lock(hooks_cell().mutex);
  return hooks_cell().hooks;
}

bool run_non_blocking_runtime_sync(std::string_view label,
                                   const std::function<Result<void, std::string>()>& operation) {
  auto done = operation();
  if (done) return true;
  core::Logger().record("WARN", "Failed to sync " + std::string(label) +
                                    " runtime state after settings update: " + done.error());
  return false;
}

void run_runtime_syncs(platform::AppHandle* app, const core::Json& settings) {
  const auto hooks = settings_runtime_hooks();
  const bool guide = switch_value(settings, "experimentalZentovaGuide");
  const bool island = switch_value(settings, "experimentalDynamicIsland");
  run_non_blocking_runtime_sync("cursor-guide", [&]() -> Result<void, std::string> {
    if (!hooks.cursor_guide)
      return tl::unexpected(std::string("the cursor guide is not available yet"));
    return hooks.cursor_guide(guide);
  });
  run_non_blocking_runtime_sync("dynamic-island", [&]() -> Result<void, std::string> {
    if (!hooks.dynamic_island) {
      return tl::unexpected(std::string("the Dynamic Island window is not available yet"));
    }
    return hooks.dynamic_island(app, island);
  });
  run_non_blocking_runtime_sync("keep-awake", [&]() -> Result<void, std::string> {
    if (!hooks.keep_awake) return tl::unexpected(std::string("Keep Awake is not available yet"));
    return hooks.keep_awake(settings);
  });
}

bool memory_settings_changed(const core::Json& before, const core::Json& after) {
  return group_changed(before, after,
                       {"memoryBackend", "memoryContextEngine", "zentovaMemoryNativeWikiRoot",
                        "mountedMemoryRepos"});
}

bool telemetry_settings_changed(const core::Json& before, const core::Json& after) {
  return group_changed(before, after,
                       {"telemetryOtelEnabled", "telemetryOtelEndpoint", "telemetryOtelHeaders",
                        "telemetryCollectorEnabled"});
}

}  // namespace zentova::infra
