#include "desktop/infrastructure/browser/browser_view.hpp"

#include <gtest/gtest.h>

namespace zentova::infra::browser {
namespace {

TEST(BrowserView, StandInAnswersNotAvailableAndTimeoutsAreBounded) {
  auto view = browser_view();
  EXPECT_EQ(view->prepare_background_session().error(), kBrowserViewNotAvailable);
  EXPECT_EQ(view->evaluate_javascript("1", 1000).error(), kBrowserViewNotAvailable);
  EXPECT_EQ(view->new_tab(std::nullopt).error(), kBrowserViewNotAvailable);
  EXPECT_EQ(effective_timeout_ms(0), 250u);
  EXPECT_EQ(effective_timeout_ms(12000), 12000u);
  EXPECT_EQ(effective_timeout_ms(UINT64_MAX), 600000u);
}

}  // namespace
}  // namespace zentova::infra::browser
