#pragma once

// What the system lets this process do, probed the Linux way: there is no privacy prompt to
// raise, so a request answers the same probe.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"

namespace zentova::platform::permissions {

enum class PermissionKind { Accessibility, ScreenRecording, Microphone, FullDiskAccess };
enum class PermissionState { Authorized, Denied, Restricted, NotDetermined };

// "accessibility", "screen_recording", "microphone", "full_disk_access".
std::string_view permission_kind_name(PermissionKind kind);
// "authorized", "denied", "restricted", "not_determined".
std::string_view permission_state_name(PermissionState state);

struct PermissionProbeOptions {
  std::filesystem::path sound_devices = "/dev/snd";
  std::chrono::milliseconds bus_timeout{1000};
};

// accessibility: the accessibility bus answers (its address from org.a11y.Bus on the session
// bus, never autolaunched, then a call on that bus) -> authorized, else not_determined.
// screen_recording: an X display is reachable -> authorized, else not_determined.
// microphone: an ALSA capture node we may read and write -> authorized; nodes but none usable
// -> denied; none -> not_determined.
// full_disk_access: the error "Full disk access is not applicable on this platform."
Result<PermissionState, std::string> get_permission_status(
    PermissionKind kind, const PermissionProbeOptions& options = {});
// The same probe, reporting only authorized or not_determined.
Result<PermissionState, std::string> request_permission(PermissionKind kind,
                                                        const PermissionProbeOptions& options = {});

}  // namespace zentova::platform::permissions
