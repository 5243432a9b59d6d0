#include "modules/agent-core/src/agent/loop_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "modules/agent-core/src/agent_config.hpp"
#include "modules/agent-core/src/agent_events.hpp"
#include "modules/agent-core/src/agent_tokens.hpp"

namespace zentova::agent {
namespace {

std::uint64_t counter_of(const std::string& id) {
  return std::stoull(id.substr(id.rfind('_') + 1));
}

TEST(ToolCallIds, BlankIdsGetGeneratedOnes) {
  std::vector<AgentToolCall> calls = {{"keep", "a", nullptr},
                                      {" padded ", "b", nullptr},
                                      {"   ", " ui_click ", nullptr},
                                      {"", "  ", nullptr}};
  normalize_tool_call_ids(calls);
  EXPECT_EQ(calls[0].id, "keep");
  EXPECT_EQ(calls[1].id, " padded ");
  EXPECT_TRUE(calls[2].id.starts_with("generated_ui_click_2_")) << calls[2].id;
  EXPECT_TRUE(calls[3].id.starts_with("generated_tool_3_")) << calls[3].id;
  EXPECT_EQ(counter_of(calls[3].id), counter_of(calls[2].id) + 1);
}

TEST(ToolCallIds, CounterIsDistinctAcrossThreads) {
  std::vector<std::vector<std::string>> ids(4);
  std::vector<std::thread> threads;
  for (auto& list : ids) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 500; ++i) list.push_back(fallback_tool_call_id("t", 0));
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), 2000u);
}

TEST(ToolResultMessage, Shape) {
  AgentToolResult result{"c1", "tool", "out", std::vector<AgentImage>{}, true};
  AgentMessage message = tool_result_message(result);
  EXPECT_EQ(message.role, AgentRole::Tool);
  EXPECT_EQ(message.content, "out");
  EXPECT_EQ(message.tool_call_id, "c1");
  EXPECT_FALSE(message.images);
  EXPECT_FALSE(message.tool_calls);
  result.images = std::vector<AgentImage>{{"d", "image/png"}};
  EXPECT_EQ(tool_result_message(result).images->size(), 1u);
}

TEST(TokenEstimates, Table) {
  EXPECT_EQ(estimate_text_tokens(""), 8u);
  EXPECT_EQ(estimate_text_tokens("abc"), 8u);
  EXPECT_EQ(estimate_text_tokens("abcd"), 9u);
  EXPECT_EQ(estimate_text_tokens("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"), 9u);  // four scalars

  AgentMessage images = AgentMessage::user_with_images(
      "hi", {AgentImage{"a", "image/png"}, AgentImage{"b", "image/png"}});
  EXPECT_EQ(estimate_message_tokens(images), 1032u);
  AgentMessage empty_images = AgentMessage::text(AgentRole::User, "hi");
  empty_images.images = std::vector<AgentImage>{};
  EXPECT_EQ(estimate_message_tokens(empty_images), 8u);

  // name "read" (4 chars -> 9) and input {"a":1} (7 chars -> 9).
  AgentMessage calls =
      AgentMessage::text(AgentRole::Assistant, "").with_tool_calls({{"id", "read", {{"a", 1}}}});
  EXPECT_EQ(estimate_message_tokens(calls), 8u + 9u + 9u);
  EXPECT_EQ(estimate_total_tokens({}), 0u);
  EXPECT_EQ(estimate_total_tokens({images, calls}), 1032u + 26u);
  EXPECT_EQ(saturating_add(0xFFFFFFF0u, 0x20u), 0xFFFFFFFFu);
}

class ScreenshotTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() / ("agentcore-shot-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  std::filesystem::path dir_;
};

TEST_F(ScreenshotTest, FileImageWithJpegSniffing) {
  const std::string path = write("a.jpg", std::string("\xFF\xD8\xFF\xE0rest", 8));
  nlohmann::json output = {{"type", "screenshot"}, {"image_path", path}, {"size_kb", 42}};
  auto short_form = extract_screenshot_image("take_screenshot", output.dump());
  EXPECT_EQ(short_form.text, "Screenshot captured (full region, 42 KB). The image is attached.");
  ASSERT_TRUE(short_form.images);
  EXPECT_EQ((*short_form.images)[0].media_type, "image/jpeg");
  EXPECT_EQ((*short_form.images)[0].data, "/9j/4HJlc3Q=");

  output["image_width"] = 1440;
  output["image_height"] = 900;
  auto long_form = extract_screenshot_image("TakeScreenshot", output.dump());
  EXPECT_EQ(long_form.text,
            "Screenshot captured (full region, 42 KB, 1440x900 pixels). The image is attached.");
}

TEST_F(ScreenshotTest, FallbacksAndRefusals) {
  const std::string png = write("b.png", "PNGDATA");
  nlohmann::json odd = {{"type", "screenshot"},
                        {"image_path", png},
                        {"size_kb", 12.5},
                        {"image_width", 5},
                        {"region", "window"}};
  auto result = extract_screenshot_image("take_screenshot", odd.dump());
  EXPECT_EQ(result.text, "Screenshot captured (window region, 0 KB). The image is attached.");
  EXPECT_EQ((*result.images)[0].media_type, "image/png");

  nlohmann::json inline_data = {{"type", "screenshot"},
                                {"image_data", "QUJD"},
                                {"size_kb", -3},
                                {"media_type", "image/webp"}};
  auto inline_result = extract_screenshot_image("take_screenshot", inline_data.dump());
  EXPECT_EQ(inline_result.text, "Screenshot captured (full region, 0 KB). The image is attached.");
  EXPECT_EQ((*inline_result.images)[0], (AgentImage{"QUJD", "image/webp"}));

  const std::vector<std::pair<std::string, std::string>> unchanged = {
      {"read_file", inline_data.dump()},
      {"take_screenshot", "not json"},
      {"take_screenshot", R"({"type":"image","image_data":"QUJD"})"},
      {"take_screenshot", R"({"type":"screenshot"})"},
      {"take_screenshot", R"({"type":"screenshot","image_path":"/nonexistent/x.png"})"},
  };
  for (const auto& [tool, output] : unchanged) {
    auto same = extract_screenshot_image(tool, output);
    EXPECT_EQ(same.text, output) << tool;
    EXPECT_FALSE(same.images) << tool;
  }
}

TEST(ScreenshotDimensions, BothNonNegativeIntegers) {
  EXPECT_EQ(screenshot_dimensions_summary({{"image_width", 3}, {"image_height", 4}}),
            std::make_pair(std::uint64_t{3}, std::uint64_t{4}));
  EXPECT_FALSE(screenshot_dimensions_summary({{"image_width", 3}}));
  EXPECT_FALSE(screenshot_dimensions_summary({{"image_width", -3}, {"image_height", 4}}));
  EXPECT_FALSE(screenshot_dimensions_summary({{"image_width", 3.0}, {"image_height", 4}}));
}

TEST(TextHelpers, CollapseNonEmptyAndReadAny) {
  EXPECT_EQ(collapse_whitespace("  one \n\t two  "), "one two");
  EXPECT_EQ(collapse_whitespace("a\xE2\x80\x83"
                                "b"),
            "a b");  // em space
  EXPECT_EQ(collapse_whitespace(""), "");
  EXPECT_EQ(collapse_whitespace(" \t "), "");

  EXPECT_EQ(non_empty(std::string("  x ")), "x");
  EXPECT_EQ(non_empty(std::string("   ")), std::nullopt);
  EXPECT_EQ(non_empty(std::nullopt), std::nullopt);

  nlohmann::json input = {{"provider_id", "   "}, {"providerId", " openai "}};
  EXPECT_EQ(read_optional_string_any(input, {"provider_id", "providerId"}), "openai");
  EXPECT_EQ(read_optional_string_any(input, {}), std::nullopt);
  EXPECT_EQ(read_optional_string_any({{"a", 1}}, {"a"}), std::nullopt);
  EXPECT_EQ(read_optional_string_any("x", {"a"}), std::nullopt);
}

TEST(RuntimeAgnosticDelay, WaitsAtLeastTheDuration) {
  auto delay = runtime_agnostic_delay(std::chrono::milliseconds(30));
  EXPECT_FALSE(delay.started());
  const auto start = std::chrono::steady_clock::now();
  delay.wait();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_TRUE(delay.started());
  EXPECT_TRUE(delay.poll({}));
}

TEST(RuntimeAgnosticDelay, PollStartsOneThreadAndWakesTheLastWaker) {
  auto delay = runtime_agnostic_delay(std::chrono::milliseconds(20));
  std::atomic<int> first{0}, second{0};
  EXPECT_FALSE(delay.poll([&] { ++first; }));
  EXPECT_FALSE(delay.poll([&] { ++second; }));
  while (!delay.poll({})) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The last stored waker at completion time may be the empty one; the first was replaced.
  EXPECT_EQ(first.load(), 0);
}

TEST(AgentConfig, DefaultsAndSetters) {
  AgentConfig config;
  EXPECT_EQ(config.max_parallel_tools, 4u);
  EXPECT_EQ(config.max_parallel_subagents, 3u);
  EXPECT_EQ(config.compaction_keep_recent, 24u);
  EXPECT_EQ(config.compaction_threshold_percent, 85);
  EXPECT_EQ(config.max_subagent_depth, 1);
  EXPECT_TRUE(config.compaction_enabled);
  EXPECT_EQ(config.default_subagent_context_policy,
            SubAgentContextPolicy(SubAgentContextLastN{12, true}));
  AgentConfig built = AgentConfig{}
                          .with_approved_tools({"a"})
                          .with_approved_tools({"b"})
                          .with_working_dir("/tmp")
                          .with_conversation_id("conv");
  EXPECT_EQ(built.approved_tools, std::vector<std::string>{"b"});
  EXPECT_EQ(built.working_dir, "/tmp");
  EXPECT_EQ(built.conversation_id, "conv");
}

TEST(AgentError, DisplayTexts) {
  EXPECT_EQ(AgentError::provider("boom").to_string(), "Provider error: boom");
  EXPECT_EQ(AgentError::empty_response().to_string(), "Empty response from model");
  EXPECT_EQ(AgentError::max_iterations().to_string(), "Maximum iterations reached");
  EXPECT_EQ(AgentError::stopped().to_string(), "Agent stopped by user");
  EXPECT_EQ(AgentError::tool("t").to_string(), "Tool error: t");
  EXPECT_EQ(AgentError::configuration("c").to_string(), "Configuration error: c");
  NoOpEmitter emitter;
  emitter.emit(events::Complete{"done"});
  EXPECT_EQ(AgentEvent(events::Error{"x"}).index(), 17u);
}

}  // namespace
}  // namespace zentova::agent
