#include "desktop/application/trace_runtime/trace_runtime.hpp"

#include <gtest/gtest.h>

namespace zentova::app::trace_runtime {
namespace {

TEST(PromptFingerprint, BlankAndTrimmedPrompts) {
  const nlohmann::json none = {
      {"hasSystemPrompt", false}, {"systemPromptHash", nullptr}, {"systemPromptLength", 0}};
  EXPECT_EQ(build_prompt_fingerprint(std::nullopt), none);
  EXPECT_EQ(build_prompt_fingerprint(std::string(" \n\t")), none);
  auto padded = build_prompt_fingerprint(std::string("  héllo  "));
  EXPECT_EQ(padded, build_prompt_fingerprint(std::string("héllo")));
  EXPECT_EQ(padded["systemPromptLength"], 5);
  EXPECT_EQ(padded["systemPromptHash"].get<std::string>().size(), 64u);
}

TEST(TraceCollectorSlot, NoFactoryMeansUntraced) {
  set_trace_run_collector_factory(nullptr);
  EXPECT_EQ(new_trace_run_collector("r", {}), nullptr);
}

}  // namespace
}  // namespace zentova::app::trace_runtime
