#include "desktop/infrastructure/tools/screenshot_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/atomic_write.hpp"
#include "core/fs/io_error.hpp"
#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/tool_input.hpp"

namespace zentova::infra::tools::screenshot_operations {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStaleAfterSeconds = 1200;
constexpr int kMaxNameAttempts = 1000;

constexpr std::string_view kNoDisplay =
    "Screenshot capture unavailable: no active X display was found (DISPLAY is unset or "
    "unreachable, or no output is active). Start or attach a display before retrying; Zentova "
    "will not start a virtual display from screenshot recovery.";
constexpr std::string_view kWayland =
    "Screenshot capture unavailable: this is a Wayland session without an X display (DISPLAY is "
    "unset). Screen capture needs an X server such as XWayland; Zentova will not start a virtual "
    "display from screenshot recovery.";
constexpr std::string_view kAsleep =
    "Screenshot capture unavailable: the display is asleep, off, or in power saving (DPMS). Wake "
    "the display before retrying; Zentova will not run display-capture recovery by itself.";

std::uint64_t unix_millis(std::chrono::system_clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<std::uint64_t>(ms.count());
}

bool has_screenshot_name(const std::string& name) {
  return core::is_valid_utf8(name) && name.rfind(kScreenshotPrefix, 0) == 0 && name.size() >= 4 &&
         name.compare(name.size() - 4, 4, ".png") == 0;
}

// Removes stale screenshots (and reduction leftovers) of ours: regular files we own, last
// changed more than 20 minutes ago. Links and other people's files are never touched.
void remove_stale_screenshots(const fs::path& folder, std::chrono::system_clock::time_point now) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return;
  const auto now_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!has_screenshot_name(name)) continue;
    struct stat info {};
    if (::lstat(entry.path().c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
    const std::int64_t age = now_seconds - static_cast<std::int64_t>(info.st_mtim.tv_sec);
    if (info.st_mtim.tv_sec > now_seconds) continue;
    if (age > kStaleAfterSeconds) ::unlink(entry.path().c_str());
  }
}

// "zentova_screenshot_<ms>.png", or "..._<ms>_<n>.png" when that name is taken.
Result<std::pair<fs::path, int>, std::string> create_screenshot_file(const fs::path& folder,
                                                                     std::uint64_t millis) {
  const std::string stem = std::string(kScreenshotPrefix) + std::to_string(millis);
  for (int n = 0; n < kMaxNameAttempts; ++n) {
    fs::path path = folder / (n == 0 ? stem + ".png" : stem + "_" + std::to_string(n) + ".png");
    auto fd = create_private_file(path);
    if (fd) return std::pair{path, *fd};
    if (errno != EEXIST && errno != ELOOP) return fail(fd.error());
  }
  return fail("no free screenshot name in " + folder.string());
}

Result<void, std::string> write_new_file(const fs::path& path, std::string_view bytes) {
  auto fd = create_private_file(path);
  if (!fd) return fail(fd.error());
  const bool written = core::write_all_fd(*fd, bytes);
  const int error = errno;
  ::close(*fd);
  if (!written) {
    ::unlink(path.c_str());
    return fail("cannot write " + path.string() + ": " + core::io_error_text(error));
  }
  return {};
}

Result<std::uint64_t, std::string> size_of_file(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return fail(core::io_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Result<void, std::string> reduce_with_codec(const fs::path& from, const fs::path& to,
                                            std::uint32_t longest_side) {
  auto bytes = core::read_file(from);
  if (!bytes) return fail(bytes.error());
  auto image = platform::decode_png(*bytes);
  if (!image) return fail(image.error());
  auto encoded = platform::encode_png(platform::downscale_to_longest_side(*image, longest_side));
  if (!encoded) return fail(encoded.error());
  return write_new_file(to, *encoded);
}

// The reduction ladder; the error is the reason given in the size-limit message.
Result<void, std::string> reduce_under_limit(const fs::path& path,
                                             const ScreenshotEnvironment& environment,
                                             const core::Logger& logger) {
  auto size = size_of_file(path);
  if (!size) return fail("Failed to read file metadata: " + size.error());
  if (*size <= environment.size_limit) return {};
  logger.record("INFO",
                "Screenshot too large (" + std::to_string(*size) + " bytes), resizing PNG...");
  const fs::path resized = path.string() + ".resized.png";
  int attempt = 0;
  for (std::uint32_t longest_side : kReductionLadder) {
    ++attempt;
    std::string reason;
    if (auto reduced = environment.reduce(path, resized, longest_side); !reduced) {
      reason = "Image resize failed: " + reduced.error();
    } else if (auto new_size = size_of_file(resized); !new_size) {
      reason = "Failed to read resized file: " + new_size.error();
    } else if (::rename(resized.c_str(), path.c_str()) != 0) {
      reason = "Failed to rename resized file: " + core::io_error_text(errno);
    } else if (*new_size <= environment.size_limit) {
      return {};
    } else {
      continue;
    }
    logger.record("WARN", "Resize attempt " + std::to_string(attempt) + " failed: " + reason);
  }
  auto final_size = size_of_file(path);
  if (!final_size) return fail("Failed to read final resized file metadata: " + final_size.error());
  return fail("Image still too large after aggressive resizing (" + std::to_string(*final_size) +
              " bytes > " + std::to_string(environment.size_limit) + " bytes)");
}

}  // namespace

Result<int, std::string> create_private_file(const std::filesystem::path& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    const int error = errno;
    std::string text = "cannot create " + path.string() + ": " + core::io_error_text(error);
    errno = error;
    return fail(std::move(text));
  }
  ::fchmod(fd, S_IRUSR | S_IWUSR);  // whatever the umask
  return fd;
}

ScreenshotEnvironment default_screenshot_environment() {
  ScreenshotEnvironment environment;
  environment.now = [] { return std::chrono::system_clock::now(); };
  environment.availability = platform::query_display_availability;
  environment.capture = platform::capture_screen;
  environment.reduce = reduce_with_codec;
  return environment;
}

nlohmann::json screenshot_metadata_json(const std::string& image_path,
                                        const ScreenshotCapturePlan& plan,
                                        const ScreenshotImageFacts& facts) {
  nlohmann::json out = {{"type", "screenshot"},           {"image_path", image_path},
                        {"media_type", facts.media_type}, {"size_kb", facts.size_kb},
                        {"image_width", facts.width},     {"image_height", facts.height},
                        {"region", plan.region},          {"capture_mode", plan.capture_mode}};
  if (plan.requested_region && *plan.requested_region != plan.region) {
    out["requested_region"] = *plan.requested_region;
    out["region_note"] =
        "Legacy interactive screenshot regions are ignored; Zentova captured the full system "
        "screen.";
  }
  return out;
}

ToolOutput take_screenshot(const nlohmann::json& input, const ScreenshotEnvironment& environment) {
  const core::Logger logger;
  const auto now = environment.now();
  remove_stale_screenshots(environment.folder, now);

  ScreenshotCapturePlan plan;
  if (auto region = input_string(input, "region")) {
    std::string trimmed = core::trim(*region);
    if (!trimmed.empty()) plan.requested_region = std::move(trimmed);
  }

  switch (environment.availability()) {
    case platform::DisplayAvailability::NoDisplay:
      return ToolOutput::error(std::string(kNoDisplay));
    case platform::DisplayAvailability::WaylandWithoutX:
      return ToolOutput::error(std::string(kWayland));
    case platform::DisplayAvailability::Asleep:
      return ToolOutput::error(std::string(kAsleep));
    case platform::DisplayAvailability::Ready:
      break;
  }

  auto created = create_screenshot_file(environment.folder, unix_millis(now));
  if (!created) return ToolOutput::error("Screenshot failed: " + created.error());
  const auto [path, fd] = *created;
  const std::string path_text = path.string();
  auto captured = environment.capture();
  std::string failure;
  if (!captured) {
    failure = captured.error();
  } else if (auto png = platform::encode_png(*captured); !png) {
    failure = png.error();
  } else if (!core::write_all_fd(fd, *png)) {
    failure = "cannot write " + path_text + ": " + core::io_error_text(errno);
  }
  ::close(fd);
  if (!failure.empty()) {
    ::unlink(path.c_str());
    return ToolOutput::error("Screenshot failed: " + failure);
  }

  if (auto reduced = reduce_under_limit(path, environment, logger); !reduced) {
    return ToolOutput::error("Screenshot captured but couldn't be reduced under size limit: " +
                             reduced.error() + " (file: " + path_text + ")");
  }
  auto bytes = core::read_file(path);
  if (!bytes) {
    return ToolOutput::error("Screenshot captured but couldn't read file '" + path_text +
                             "': " + bytes.error());
  }
  ScreenshotImageFacts facts;
  const auto* head = reinterpret_cast<const unsigned char*>(bytes->data());
  facts.media_type = bytes->size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF
                         ? "image/jpeg"
                         : "image/png";
  auto size = platform::read_image_size(*bytes);
  if (!size) {
    return ToolOutput::error("Screenshot captured but couldn't read dimensions for '" + path_text +
                             "': " + size.error());
  }
  if (bytes->size() > environment.size_limit) {
    return ToolOutput::error("Screenshot image is too large after processing (" +
                             std::to_string(bytes->size()) + " bytes, file: " + path_text + ")");
  }
  facts.size_kb = bytes->size() / 1024;
  facts.width = size->width;
  facts.height = size->height;
  return ToolOutput::success(core::dump_json(screenshot_metadata_json(path_text, plan, facts)));
}

}  // namespace zentova::infra::tools::screenshot_operations
