#include "desktop/infrastructure/browser/browser_view.hpp"

#include <algorithm>
#include <mutex>

namespace zentova::infra::browser {
namespace {

class UnavailableBrowserView final : public BrowserView {
 public:
  Result<void, std::string> prepare_background_session() override { return fail(); }
  BrowserResult load_url_in_background(std::string_view) override { return fail(); }
  Result<BrowserViewState, std::string> new_tab(std::optional<std::string>) override {
    return fail();
  }
  BrowserResult open_url(std::string_view) override { return fail(); }
  Result<BrowserViewState, std::string> close() override { return fail(); }
  Result<bool, std::string> wait_for_idle(std::uint64_t) override { return fail(); }
  BrowserResult evaluate_javascript(std::string_view, std::uint64_t) override { return fail(); }
  BrowserResult current_url() override { return fail(); }
  Result<BrowserViewState, std::string> refresh_active_tab_thumbnail() override { return fail(); }

 private:
  static tl::unexpected<std::string> fail() {
    return tl::make_unexpected(std::string(kBrowserViewNotAvailable));
  }
};

std::mutex& view_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<BrowserView>& installed() {
  static std::shared_ptr<BrowserView> view;
  return view;
}

}  // namespace

std::uint64_t effective_timeout_ms(std::uint64_t timeout_ms) {
  return std::clamp<std::uint64_t>(timeout_ms, 250, 600000);
}

std::shared_ptr<BrowserView> browser_view() {
  {
    std::lock_guard lock(view_mutex());
    if (installed()) return installed();
  }
  static const auto unavailable = std::make_shared<UnavailableBrowserView>();
  return unavailable;
}

void set_browser_view(std::shared_ptr<BrowserView> view) {
  std::lock_guard lock(view_mutex());
  installed() = std::move(view);
}

}  // namespace zentova::infra::browser
