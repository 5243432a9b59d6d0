#include "core/log/trace_event.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

namespace zentova::core {
namespace {

struct Forwarded {
  TracingLevel level;
  std::string target;
  std::string message;
};

TEST(TraceEvents, ReachTheForwardHookAndTheObserverWithTheirFields) {
  std::vector<Forwarded> forwarded;
  std::vector<TraceEvent> observed;
  set_tracing_forward_hook([&](TracingLevel level, std::string_view target, std::string_view m) {
    forwarded.push_back({level, std::string(target), std::string(m)});
  });
  set_trace_event_observer([&](const TraceEvent& event) { observed.push_back(event); });

  trace_warn("zentova::bus", "listener exceeded", {{"listener_index", "2"}, {"timeout_ms", "10"}});
  {
    TraceSpan span("chat.request", {{"conversation_id", "c1"}});
    span.record("max_iterations", "8");
    span.record("conversation_id", "c2");
  }
  set_tracing_forward_hook(nullptr);
  set_trace_event_observer(nullptr);
  trace_warn("zentova::bus", "not seen");

  ASSERT_EQ(forwarded.size(), 3u);
  EXPECT_EQ(forwarded[0].level, TracingLevel::Warn);
  EXPECT_EQ(forwarded[0].target, "zentova::bus");
  EXPECT_EQ(forwarded[0].message, "listener exceeded listener_index=2 timeout_ms=10");
  ASSERT_EQ(observed.size(), 3u);
  EXPECT_EQ(observed[0].field("timeout_ms"), "10");
  EXPECT_EQ(observed[1].target, "chat.request");
  EXPECT_EQ(observed[1].message, "span opened");
  EXPECT_EQ(observed[2].message, "span closed");
  EXPECT_EQ(observed[2].field("conversation_id"), "c2");
  EXPECT_EQ(observed[2].field("max_iterations"), "8");
  EXPECT_FALSE(observed[2].field("elapsed_ms").empty());
}

TEST(TraceEvents, AThrowingObserverNeverReachesTheCaller) {
  set_trace_event_observer([](const TraceEvent&) { throw std::runtime_error("observer"); });
  EXPECT_NO_THROW(trace_info("t", "m"));
  set_trace_event_observer(nullptr);
}

}  // namespace
}  // namespace zentova::core
