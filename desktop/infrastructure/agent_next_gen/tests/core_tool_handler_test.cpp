#include "desktop/infrastructure/agent_next_gen/core_tool_handler.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "desktop/domain/tools/tool_catalogue.hpp"
#include "desktop/infrastructure/tools/file_access_policy.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::agent_next_gen {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

agent::ToolInvocation call(std::string name, json input, std::optional<std::string> dir = {}) {
  agent::ToolInvocation invocation;
  invocation.id = "c1";
  invocation.name = std::move(name);
  invocation.input = std::move(input);
  invocation.working_dir = std::move(dir);
  return invocation;
}

TEST(CoreToolHandler, RegistrationSetsTheFlags) {
  agent::ToolRegistry registry;
  auto handler = std::make_shared<CoreToolHandler>();
  register_builtin_agent_tools(registry, handler, false);
  EXPECT_EQ(registry.spec_count(), 38u);
  EXPECT_EQ(registry.handler_count(), 38u);
  EXPECT_FALSE(registry.spec("open_application").has_value());
  EXPECT_FALSE(registry.spec("zentova_react").has_value());
  EXPECT_FALSE(registry.spec("custom_cli_command").has_value());
  EXPECT_FALSE(registry.spec("memory_store").has_value());

  struct Flags {
    const char* name;
    bool mutating, silent, parallel_safe;
  };
  for (const auto& f :
       {Flags{"write_file", true, false, false}, Flags{"read_file", false, false, true},
        Flags{"math", false, true, true}, Flags{"todo_write", false, false, false},
        Flags{"web_search", true, false, false}, Flags{"take_screenshot", false, true, false}}) {
    const auto spec = registry.spec(f.name);
    ASSERT_TRUE(spec.has_value()) << f.name;
    EXPECT_EQ(spec->mutating, f.mutating) << f.name;
    EXPECT_EQ(spec->silent, f.silent) << f.name;
    EXPECT_EQ(spec->parallel_safe, f.parallel_safe) << f.name;
  }
  EXPECT_EQ(registry.spec("read_file")->input_schema["required"], json::array({"path"}));

  register_definition(registry, *domain::tools::TOOL_REGISTRY().find("read_file"), handler);
  EXPECT_EQ(registry.spec_count(), 38u);
  agent::ToolRegistry with_custom;
  register_builtin_agent_tools(with_custom, handler, true);
  EXPECT_TRUE(with_custom.spec("custom_cli_command").has_value());
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "work");
    std::ofstream(home.path() / "work/big.txt") << std::string(5000, 'b');
    tools::forget_cached_full_access();
    set_tool_output_condenser([this](const auto&, std::string_view tool, const json&,
                                     std::string text, const std::optional<std::string>& intent,
                                     const core::CancellationToken&) {
      seen_intent = intent;
      if (text.size() <= 4000) return text;
      return "condensed " + std::string(tool);
    });
  }
  void TearDown() override { set_tool_output_condenser(nullptr); }
  std::string work() const { return (home.path() / "work").string(); }

  testsupport::TempHome home;
  CoreToolHandler handler;
  std::optional<std::string> seen_intent;
};

TEST_F(HandlerTest, GeneralPathCondensesOnlySuccesses) {
  auto big = call("read_file", {{"path", "big.txt"}, {"purpose", " find b "}}, work());
  auto out = handler.handle(big);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, agent::ToolOutput::success("condensed read_file"));
  EXPECT_EQ(seen_intent, "find b");
  big.purpose = "stated";
  EXPECT_TRUE(handler.handle(big).has_value());
  EXPECT_EQ(seen_intent, "stated");

  auto missing = handler.handle(call("read_file", {{"path", "nope.txt"}}, work()));
  EXPECT_EQ(*missing,
            agent::ToolOutput::error("Error reading file: No such file or directory (os error 2)"));
  // Names match exactly; a different case takes the general path.
  EXPECT_EQ(*handler.handle(call("Todo_write", json::object())),
            agent::ToolOutput::error("Unknown tool: Todo_write"));
}

TEST_F(HandlerTest, TodoWriteIsNeverCondensed) {
  json todos = json::array();
  for (int i = 0; i < 100; ++i) todos.push_back({{"content", std::string(60, 't')}});
  auto out = handler.handle(call("todo_write", {{"todos", todos}}));
  ASSERT_TRUE(out.has_value());
  EXPECT_GT(out->output.size(), 4000u);
  EXPECT_EQ(out->output.rfind(R"({"summary":"0/100 completed")", 0), 0u);
}

TEST_F(HandlerTest, ImageToolsWithoutAModelRoute) {
  EXPECT_EQ(handler.handle(call("analyze_image", {{"path", "  "}})).error(),
            agent::ToolError::execution(
                "analyze_image requires 'image_path' (absolute image file path)"));
  const std::string image = (home.path() / "work/shot.png").string();
  std::ofstream(image, std::ios::binary) << "\x89PNG\r\n\x1a\n....";
  // The path is used as given, trimmed; the image is read and checked before the route is.
  EXPECT_EQ(handler.handle(call("analyze_image", {{"image_path", " /x.png "}})).error().message(),
            "Failed to read image '/x.png': No such file or directory (os error 2)");
  EXPECT_EQ(handler.handle(call("analyze_image", {{"path", image}})).error().message(),
            "Image analyzer context is unavailable for this run");
  EXPECT_EQ(handler.handle(call("ocr_image", json::object())).error().message(),
            "ocr_image is not available yet in this build.");
  EXPECT_EQ(handler.handle(call("take_screenshot", json::object())).error().message(),
            "take_screenshot is not available yet in this build.");

  json seen;
  CoreToolHandler with_capture(std::nullopt, [&](const json& input, const auto&) {
    seen = input;
    return domain::tools::ToolOutput::success(R"({"image_path":"/tmp/s.png"})");
  });
  auto shot = with_capture.handle(
      call("take_screenshot", {{"prompt", "p"}, {"max_output_chars", 9}, {"region", "full"}}));
  EXPECT_EQ(*shot, agent::ToolOutput::success(R"({"image_path":"/tmp/s.png"})"));
  EXPECT_EQ(seen, json({{"region", "full"}}));
  with_capture.handle(call("take_screenshot", "text"));
  EXPECT_EQ(seen, json("text"));
}

TEST(CoreToolHandlerInputs, MaxOutputCharsAndPrompts) {
  const std::vector<std::pair<json, std::uint64_t>> limits{{0, 300},     {300, 300},   {301, 301},
                                                           {6000, 6000}, {6001, 6000}, {-5, 1800},
                                                           {12.5, 1800}, {"900", 1800}};
  for (const auto& [value, expected] : limits) {
    EXPECT_EQ(max_output_chars({{"max_output_chars", value}}), expected) << value.dump();
  }
  EXPECT_EQ(extract_non_empty_string({{"prompt", "  "}, {"analysis_prompt", " look "}},
                                     {"prompt", "analysis_prompt", "question"}),
            "look");
  EXPECT_EQ(extract_non_empty_string({{"prompt", " "}, {"question", 3}},
                                     {"prompt", "analysis_prompt", "question"}),
            std::nullopt);
  EXPECT_EQ(screenshot_dimensions_summary({{"image_width", 10}, {"image_height", 20}}),
            std::make_pair(std::uint64_t{10}, std::uint64_t{20}));
  EXPECT_EQ(screenshot_dimensions_summary({{"image_width", 10}}), std::nullopt);
}

}  // namespace
}  // namespace zentova::infra::agent_next_gen
