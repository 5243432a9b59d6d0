#include "desktop/platform/permissions/permissions.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "desktop/platform/x11/x11_display.hpp"

namespace zentova::platform::permissions {
namespace {

std::string session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  const std::string socket = std::string(runtime) + "/bus";
  if (::access(socket.c_str(), F_OK) != 0) return {};
  return "unix:path=" + socket;
}

// Gives up after `timeout`, the handshake included: a socket that accepts and never speaks must
// not hold the probe.
GDBusConnection* connect(const std::string& address, std::chrono::milliseconds timeout) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;
  std::thread timer([&] {
    std::unique_lock lock(mutex);
    if (!finished_changed.wait_for(lock, timeout, [&] { return finished; })) {
      g_cancellable_cancel(cancellable);
    }
  });
  GError* error = nullptr;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, cancellable, &error);
  if (error != nullptr) g_error_free(error);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  finished_changed.notify_all();
  timer.join();
  g_object_unref(cancellable);
  return connection;
}

// The bus may start the accessibility service on demand; only the session bus itself is never
// launched for us.
GVariant* call(GDBusConnection* connection, const char* name, const char* path,
               const char* interface, const char* method, const char* reply,
               std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(
      connection, name, path, interface, method, nullptr, G_VARIANT_TYPE(reply),
      G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout.count()), nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return result;
}

bool accessibility_bus_answers(std::chrono::milliseconds timeout) {
  const std::string address = session_bus_address();
  if (address.empty()) return false;
  GDBusConnection* session = connect(address, timeout);
  if (session == nullptr) return false;
  GVariant* reply =
      call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", "(s)", timeout);
  g_object_unref(session);
  if (reply == nullptr) return false;
  const gchar* a11y_address = nullptr;
  g_variant_get(reply, "(&s)", &a11y_address);
  const std::string target = a11y_address != nullptr ? a11y_address : "";
  g_variant_unref(reply);
  if (target.empty()) return false;
  GDBusConnection* a11y = connect(target, timeout);
  if (a11y == nullptr) return false;
  GVariant* id = call(a11y, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetId", "(s)", timeout);
  g_object_unref(a11y);
  if (id == nullptr) return false;
  g_variant_unref(id);
  return true;
}

PermissionState microphone_state(const std::filesystem::path& folder) {
  static const std::regex capture("pcmC[0-9]+D[0-9]+c");
  std::error_code error;
  bool any = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (!std::regex_match(entry.path().filename().string(), capture)) continue;
    any = true;
    if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return PermissionState::Authorized;
  }
  return any ? PermissionState::Denied : PermissionState::NotDetermined;
}

}  // namespace

std::string_view permission_kind_name(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Accessibility:
      return "accessibility";
    case PermissionKind::ScreenRecording:
      return "screen_recording";
    case PermissionKind::Microphone:
      return "microphone";
    case PermissionKind::FullDiskAccess:
      break;
  }
  return "full_disk_access";
}

std::string_view permission_state_name(PermissionState state) {
  switch (state) {
    case PermissionState::Authorized:
      return "authorized";
    case PermissionState::Denied:
      return "denied";
    case PermissionState::Restricted:
      return "restricted";
    case PermissionState::NotDetermined:
      break;
  }
  return "not_determined";
}

Result<PermissionState, std::string> get_permission_status(PermissionKind kind,
                                                           const PermissionProbeOptions& options) {
  switch (kind) {
    case PermissionKind::Accessibility:
      return accessibility_bus_answers(options.bus_timeout) ? PermissionState::Authorized
                                                            : PermissionState::NotDetermined;
    case PermissionKind::ScreenRecording:
      return query_display_availability() == DisplayAvailability::NoDisplay
                 ? PermissionState::NotDetermined
                 : PermissionState::Authorized;
    case PermissionKind::Microphone:
      return microphone_state(options.sound_devices);
    case PermissionKind::FullDiskAccess:
      break;
  }
  return tl::make_unexpected(std::string("Full disk access is not applicable on this platform."));
}

Result<PermissionState, std::string> request_permission(PermissionKind kind,
                                                        const PermissionProbeOptions& options) {
  auto state = get_permission_status(kind, options);
  if (!state) return state;
  return *state == PermissionState::Authorized ? PermissionState::Authorized
                                               : PermissionState::NotDetermined;
}

}  // namespace zentova::platform::permissions
