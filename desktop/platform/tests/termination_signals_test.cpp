#include "desktop/platform/termination_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

namespace zentova::platform {
namespace {

TEST(TerminationSignalsTest, HandlerLeavesErrnoOfTheInterruptedCodeAlone) {
  ASSERT_TRUE(TerminationSignals::install());
  // Fill the pipe, so the handler's own write fails and sets errno.
  for (int i = 0; i < 70'000; ++i) ::raise(SIGTERM);
  errno = EDOM;
  ::raise(SIGTERM);
  const int after = errno;
  EXPECT_TRUE(TerminationSignals::drain());
  EXPECT_FALSE(TerminationSignals::drain());
  EXPECT_EQ(after, EDOM);
}

}  // namespace
}  // namespace zentova::platform
