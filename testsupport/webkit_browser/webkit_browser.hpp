#pragma once

#include <memory>
#include <string>

#include "desktop/infrastructure/browser/browser_view.hpp"

namespace zentova::testsupport {

// A Browser View over one 1280×800 offscreen WebKitGTK view. The GTK loop runs on a thread of
// its own; every operation posts its work there and blocks the caller, as the in-app browser
// does. One instance per process (GTK is initialised once); DISPLAY must name an X server.
class WebKitBrowser final : public infra::browser::BrowserView {
 public:
  static Result<std::shared_ptr<WebKitBrowser>, std::string> start();
  ~WebKitBrowser() override;

  Result<void, std::string> prepare_background_session() override;
  infra::browser::BrowserResult load_url_in_background(std::string_view url) override;
  Result<infra::browser::BrowserViewState, std::string> new_tab(
      std::optional<std::string> url) override;
  infra::browser::BrowserResult open_url(std::string_view url) override;
  Result<infra::browser::BrowserViewState, std::string> close() override;
  Result<bool, std::string> wait_for_idle(std::uint64_t timeout_ms) override;
  infra::browser::BrowserResult evaluate_javascript(std::string_view script,
                                                    std::uint64_t timeout_ms) override;
  infra::browser::BrowserResult current_url() override;
  Result<infra::browser::BrowserViewState, std::string> refresh_active_tab_thumbnail() override;

  // Whether the view is currently revealed (shown) rather than hidden.
  bool is_shown() const;

  struct Impl;

 private:
  explicit WebKitBrowser(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zentova::testsupport
