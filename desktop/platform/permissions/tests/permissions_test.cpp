#include "desktop/platform/permissions/permissions.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#include "testsupport/temp_home.hpp"

namespace zentova::platform::permissions {
namespace {

namespace fs = std::filesystem;

TEST(Permissions, MicrophoneFollowsTheCaptureNodes) {
  testsupport::TempDir dir;
  PermissionProbeOptions options;
  options.sound_devices = dir.path();
  EXPECT_EQ(*get_permission_status(PermissionKind::Microphone, options),
            PermissionState::NotDetermined);
  // Playback nodes and control nodes are not capture nodes.
  std::ofstream(dir.path() / "pcmC0D0p");
  std::ofstream(dir.path() / "controlC0");
  EXPECT_EQ(*get_permission_status(PermissionKind::Microphone, options),
            PermissionState::NotDetermined);
  // A capture node we may not use.
  fs::create_symlink(dir.path() / "absent", dir.path() / "pcmC0D0c");
  EXPECT_EQ(*get_permission_status(PermissionKind::Microphone, options), PermissionState::Denied);
  EXPECT_EQ(*request_permission(PermissionKind::Microphone, options),
            PermissionState::NotDetermined);
  std::ofstream(dir.path() / "pcmC1D2c");
  EXPECT_EQ(*get_permission_status(PermissionKind::Microphone, options),
            PermissionState::Authorized);
}

TEST(Permissions, FullDiskAccessDoesNotApply) {
  auto state = get_permission_status(PermissionKind::FullDiskAccess);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "Full disk access is not applicable on this platform.");
  EXPECT_FALSE(request_permission(PermissionKind::FullDiskAccess));
}

TEST(Permissions, NoSessionBusIsNotDetermined) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  EXPECT_EQ(*get_permission_status(PermissionKind::Accessibility), PermissionState::NotDetermined);
}

TEST(Permissions, ABusThatNeverSpeaksIsNotDetermined) {
  // A socket that takes connections and never answers the handshake.
  testsupport::TempDir dir;
  const std::string path = (dir.path() / "bus").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  testsupport::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path);
  PermissionProbeOptions options;
  options.bus_timeout = std::chrono::milliseconds(200);
  auto probe = std::async(std::launch::async, [&] {
    return get_permission_status(PermissionKind::Accessibility, options);
  });
  ASSERT_EQ(probe.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the probe waited on a bus that never speaks";
  EXPECT_EQ(*probe.get(), PermissionState::NotDetermined);
  ::close(listener);
}

}  // namespace
}  // namespace zentova::platform::permissions
