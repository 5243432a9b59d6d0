#pragma once

#include <optional>
#include <string>

#include "core/error/domain_error.hpp"
#include "desktop/platform/image/png_codec.hpp"

// What the screenshot and URL tools need of the screen, read from the X display named by
// DISPLAY: whether it can be captured, its pixels, and the window in front.
namespace zentova::platform {

enum class DisplayAvailability {
  Ready,
  NoDisplay,        // DISPLAY unset or unreachable, or no active output
  WaylandWithoutX,  // a Wayland session with no X display to capture
  Asleep,           // the display is in a power-saving state (DPMS not On)
};

// Answers NoDisplay also when the X libraries cannot be loaded.
DisplayAvailability query_display_availability();

// The whole root window as RGB pixels (XShm when the server offers it, else XGetImage).
Result<RgbImage, std::string> capture_screen();

struct FrontmostWindow {
  std::string app;    // the WM_CLASS class; never empty
  std::string title;  // _NET_WM_NAME, else WM_NAME; possibly empty
};
// The active window of an EWMH window manager; absent without X, a window manager or an
// active window.
std::optional<FrontmostWindow> frontmost_app_and_title();

}  // namespace zentova::platform
