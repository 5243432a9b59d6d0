#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/infrastructure/tools/agent_tools.hpp"
#include "desktop/platform/x11/x11_display.hpp"

// Opening applications, files and web pages in the user's desktop: paths through xdg-open,
// application names through their XDG desktop entries run with `gio launch`, addresses through
// xdg-open with an optional wait until a browser window shows the page.
namespace zentova::infra::tools::open_operations {

ToolOutput open_application(const nlohmann::json& input);

// The names tried for an application target, in the order of trial.
std::vector<std::string> application_candidates(const std::string& target);

struct PageWait {
  std::function<std::optional<platform::FrontmostWindow>()> frontmost =
      platform::frontmost_app_and_title;
  std::chrono::milliseconds poll_interval{350};
};
ToolOutput open_url_internal(const std::string& url, bool wait_for_page, std::uint64_t timeout_ms,
                             const PageWait& wait = {});
// The "open_url" tool: the address from "url", "target", "args.url" or a plain string input.
ToolOutput open_url(const nlohmann::json& input, const PageWait& wait = {});

struct OpenUrlRequest {
  std::string url;  // "https://" added when it has no "://"
  bool wait_for_page = true;
  std::uint64_t timeout_ms = 12000;
};
Result<OpenUrlRequest, std::string> read_open_url_input(const nlohmann::json& input);

// The host a page title is expected to name: lower case, without user, port or "www.".
std::string expected_host(std::string_view url);
// The wait limit held between 500 and 30000 ms.
std::uint64_t clamp_page_timeout(std::uint64_t timeout_ms);
bool is_browser_name(std::string_view app);

}  // namespace zentova::infra::tools::open_operations
