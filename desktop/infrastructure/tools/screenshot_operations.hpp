#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/error/domain_error.hpp"
#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/platform/image/png_codec.hpp"
#include "desktop/platform/x11/x11_display.hpp"

// The take_screenshot tool: the whole X screen into a private PNG file in the temporary folder,
// reduced under a size limit, answered as a short JSON description of the file.
namespace zentova::infra::tools::screenshot_operations {

inline constexpr std::uint64_t kScreenshotSizeLimit = 4'500'000;
inline constexpr std::uint32_t kReductionLadder[] = {3000, 2600, 2200, 1800, 1500, 1300, 1100,
                                                     950,  820,  720,  620,  520,  420,  320};
inline constexpr std::string_view kScreenshotPrefix = "zentova_screenshot_";

// What the tool reaches outside itself; tests replace any part.
struct ScreenshotEnvironment {
  std::filesystem::path folder = "/tmp";
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<platform::DisplayAvailability()> availability;
  std::function<Result<platform::RgbImage, std::string>()> capture;
  // Writes `from` scaled to at most `longest_side` pixels a side into the new file `to`.
  std::function<Result<void, std::string>(const std::filesystem::path& from,
                                          const std::filesystem::path& to,
                                          std::uint32_t longest_side)>
      reduce;
  std::uint64_t size_limit = kScreenshotSizeLimit;
};

// The temporary folder, the system clock and the X display.
ScreenshotEnvironment default_screenshot_environment();

ToolOutput take_screenshot(const nlohmann::json& input, const ScreenshotEnvironment& environment);

struct ScreenshotCapturePlan {
  std::optional<std::string> requested_region;
  std::string region = "full";
  std::string capture_mode = "system_full_screen";
};
struct ScreenshotImageFacts {
  std::string media_type;
  std::uint64_t size_kb = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The answer object; "requested_region" and "region_note" only for a region other than the
// captured one.
nlohmann::json screenshot_metadata_json(const std::string& image_path,
                                        const ScreenshotCapturePlan& plan,
                                        const ScreenshotImageFacts& facts);

// Creates `path` new and private (0600), refusing an existing name or a link planted there.
Result<int, std::string> create_private_file(const std::filesystem::path& path);

}  // namespace zentova::infra::tools::screenshot_operations
