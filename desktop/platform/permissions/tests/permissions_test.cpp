#include "desktop/platform/permissions/permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
}  // namespace zentova::platform::permissions
