#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

// The in-app browser ("Browser View") as the web page tools drive it. Every operation blocks
// the calling worker thread while the browser's own thread serves it; none may be called from
// that thread.
namespace zentova::infra::browser {

struct BrowserViewTab {
  std::string id;
  std::string href;
  std::string title;
};

// A snapshot of the view. The web page tools never read its fields.
struct BrowserViewState {
  bool is_open = false;
  std::optional<std::string> active_tab_id;
  std::string href;
  std::vector<BrowserViewTab> tabs;
  bool can_go_back = false;
  bool can_go_forward = false;
  bool is_loading = false;
};

using BrowserResult = Result<std::string, std::string>;

class BrowserView {
 public:
  virtual ~BrowserView() = default;

  // Succeeds when the active tab holds a page ("Browser View has no active page" otherwise);
  // re-applies the presentation without revealing the view.
  virtual Result<void, std::string> prepare_background_session() = 0;
  // Loads the trimmed URL in the active tab without changing whether the view is shown;
  // returns the tab's address afterwards.
  virtual BrowserResult load_url_in_background(std::string_view url) = 0;
  // Opens a new tab (at the URL when one is given) and reveals the view.
  virtual Result<BrowserViewState, std::string> new_tab(std::optional<std::string> url) = 0;
  // Reveals the view at the URL; returns the active tab's address.
  virtual BrowserResult open_url(std::string_view url) = 0;
  // Hides the view; its tabs stay open.
  virtual Result<BrowserViewState, std::string> close() = 0;
  // True once the page is not loading and its address is not blank; false when the time-out
  // (at least 250 ms) passed first.
  virtual Result<bool, std::string> wait_for_idle(std::uint64_t timeout_ms) = 0;
  // The result's text ("" when the script yields nothing); fails with the script's error or
  // "Browser View JavaScript evaluation timed out".
  virtual BrowserResult evaluate_javascript(std::string_view script, std::uint64_t timeout_ms) = 0;
  virtual BrowserResult current_url() = 0;
  virtual Result<BrowserViewState, std::string> refresh_active_tab_thumbnail() = 0;
};

inline constexpr std::string_view kBrowserViewNotAvailable =
    "Browser View is not available yet in this build.";
inline constexpr std::string_view kNoActivePage = "Browser View has no active page";
inline constexpr std::string_view kEvaluationTimedOut =
    "Browser View JavaScript evaluation timed out";
inline constexpr std::string_view kEmptyUrl = "Browser View URL cannot be empty";

// Time-outs below 250 ms count as 250; above 600,000 ms as 600,000.
std::uint64_t effective_timeout_ms(std::uint64_t timeout_ms);

// The browser the tools use: the one installed by the shell, else a stand-in whose every
// operation answers kBrowserViewNotAvailable.
std::shared_ptr<BrowserView> browser_view();
// Installs the browser (null restores the stand-in).
void set_browser_view(std::shared_ptr<BrowserView> view);

}  // namespace zentova::infra::browser
