#include "desktop/application/native_runtime/native_runtime_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/text.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::app::native_runtime {
namespace {

using testing::ElementsAre;

agent::SubAgentDefinition definition(std::string name, std::string description = "") {
  agent::SubAgentDefinition d;
  d.name = std::move(name);
  d.description = std::move(description);
  return d;
}

std::vector<std::string> names(const std::vector<agent::SubAgentDefinition>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.name);
  return out;
}

TEST(CompactRuntimeLogText, OneLineAndBounded) {
  std::string text;
  for (int i = 0; i < 60; ++i) text += "123456789\n";  // 600 characters
  const auto compact = compact_runtime_log_text(text);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  EXPECT_EQ(core::scalar_count(compact), 503u);
  EXPECT_THAT(compact, testing::StartsWith("123456789\\n123456789\\n"));
  EXPECT_THAT(compact, testing::EndsWith("..."));
  EXPECT_EQ(compact_runtime_log_text("a\r\nb"), "a\r\\nb");
  EXPECT_EQ(compact_runtime_log_text(""), "");
  EXPECT_EQ(compact_runtime_log_text(std::string(500, 'x')), std::string(500, 'x'));
}

TEST(MergedSubagentDefinitions, DiscoveredWinAndNamesSortByBytes) {
  EXPECT_EQ(merged_request_subagent_definitions({}), std::nullopt);
  set_skill_subagent_discovery([] { return std::vector{definition("RESEARCH", "skill")}; });
  auto merged = merged_request_subagent_definitions({definition("research", "a"),
                                                     definition("Research", "b"), definition("b"),
                                                     definition("A"), definition("b", "second b")});
  set_skill_subagent_discovery(nullptr);
  ASSERT_TRUE(merged);
  EXPECT_THAT(names(*merged), ElementsAre("A", "RESEARCH", "b"));
  EXPECT_EQ(merged->at(1).description, "skill");
  EXPECT_EQ(merged->at(2).description, "");
}

TEST(RuntimePackageGraph, AnnotatingAgainOverwritesTheValues) {
  domain::EffectiveRuntimeConfigGraph graph;
  annotate_runtime_package_config_graph(graph, "aa", 0, 0, 0, false, false);
  annotate_runtime_package_config_graph(graph, "bb", 7, 2, 1, true, true);
  ASSERT_EQ(graph.sources.size(), 1u);
  EXPECT_EQ(graph.sources[0].id, "runtime-package");
  EXPECT_EQ(graph.sources[0].kind, "runtimePackage");
  EXPECT_EQ(graph.sources[0].precedence, 80u);
  std::vector<std::string> ids;
  for (const auto& node : graph.nodes) ids.push_back(node.id);
  EXPECT_THAT(
      ids, ElementsAre("runtime.package.fingerprint", "tool.schemas.count", "subagents.count",
                       "extensions.sdk.count", "hooks.legacy.enabled", "workspace.remote.enabled"));
  EXPECT_EQ(graph.effective.at("runtime.package.fingerprint"), "bb");
  EXPECT_EQ(graph.effective.at("tool.schemas.count"), 7);
  EXPECT_EQ(graph.effective.at("hooks.legacy.enabled"), true);
  EXPECT_EQ(graph.nodes[1].label, "Available tool schema count");
  EXPECT_EQ(graph.nodes[1].category, "tool");
}

TEST(SdkSubagents, FingerprintIgnoresTheAnsweringOrder) {
  const std::vector<agent::SubAgentDefinition> ab = {definition("ext_a_x"), definition("ext_b_y")};
  const std::vector<agent::SubAgentDefinition> ba = {ab[1], ab[0]};
  const std::string base(64, '0');
  const auto fp = runtime_package_fingerprint_with_sdk_subagents(base, ab);
  EXPECT_EQ(fp, runtime_package_fingerprint_with_sdk_subagents(base, ba));
  EXPECT_NE(fp, base);
  std::vector<std::string> lines = {agent::to_json(ab[0]).dump(), agent::to_json(ab[1]).dump()};
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(fp, core::sha256_hex(base + "\n" + lines[0] + "\n" + lines[1] + "\n"));

  infra::extension_host::SubAgentCapability capability;
  capability.name = "Reviewer";
  capability.tool_policy = infra::extension_host::SubAgentToolPolicyCapability{
      std::nullopt, std::nullopt, std::vector<std::string>{"bash"}};
  auto mapped = subagent_definition_from_capability("acme", capability);
  EXPECT_EQ(mapped.name, "ext_acme_reviewer");
  EXPECT_TRUE(mapped.tool_policy.inherit);
  EXPECT_TRUE(mapped.tool_policy.allow.empty());
  EXPECT_THAT(mapped.tool_policy.deny, ElementsAre("bash"));
  EXPECT_EQ(mapped.provider_id, std::nullopt);
}

TEST(ApprovalPipeline, YoloApprovesEverything) {
  auto prompt =
      build_tool_approval_pipeline({"read_file"}, std::nullopt, ToolApprovalRunMode::Prompt);
  EXPECT_FALSE(prompt.approve_all);
  EXPECT_EQ(prompt.decide("write_file", nlohmann::json::object()), agent::ToolApprovalVerdict::Ask);
  auto yolo = build_tool_approval_pipeline({}, std::nullopt, ToolApprovalRunMode::Yolo);
  EXPECT_EQ(yolo.decide("write_file", nlohmann::json::object()), agent::ToolApprovalVerdict::Allow);
}

class ListedModelsProvider final : public ChatProvider {
 public:
  ProviderId provider_id() const override { return ProviderId::custom("fake"); }
  ProviderInfo provider_info() const override { return ProviderInfo("fake", "Fake AI", ""); }
  std::vector<ModelInfo> available_models() const override {
    ModelInfo a("A", "Model A");
    ModelInfo b("B", "Model B");
    b.supports_tools = false;
    return {a, b};
  }
  Result<void, std::string> validate_credentials(const core::CancellationToken&) override {
    return {};
  }
  Result<ChatResponse, std::string> chat(const std::string&, std::vector<ChatMessage>,
                                         const ChatConfig&, ChatEventHandler*,
                                         const core::CancellationToken&) override {
    return tl::unexpected(std::string("unused"));
  }
  Result<std::vector<ModelInfo>, std::string> fetch_models(
      const core::CancellationToken&) override {
    return available_models();
  }
};

TEST(SubagentRoutes, RequestModelFirstThenEndpointsOnce) {
  testsupport::TempHome home;
  provider_registration_service::ProviderRegistrationRequest registration;
  registration.model_id = "reg-model";
  provider_registration_service::OpenAiCompatibleEndpointConfig lab;
  lab.id = " lab ";
  registration.openai_compatible_endpoint = lab;
  registration.openai_compatible_endpoints = {lab};
  auto routes = build_subagent_model_routes(ListedModelsProvider(), "fake", "C", registration);
  std::vector<agent::SubAgentModelRoute> ours;
  for (const auto& r : routes) {
    if (r.provider_id == "fake" || r.provider_id.starts_with("openai-compatible:"))
      ours.push_back(r);
  }
  ASSERT_EQ(ours.size(), 3u);
  EXPECT_EQ(ours[0],
            (agent::SubAgentModelRoute{"fake", "Fake AI", "C", "C", true, true, false, false}));
  EXPECT_EQ(ours[1], (agent::SubAgentModelRoute{"fake", "Fake AI", "A", "Model A", false, true,
                                                false, false}));
  EXPECT_EQ(ours[2],
            (agent::SubAgentModelRoute{"openai-compatible:lab", "OpenAI-Compatible (lab)",
                                       "reg-model", "reg-model", false, true, false, false}));
  EXPECT_TRUE(routes.front().is_default);
}

TEST(RuntimeImages, AnyBadImageFailsTheWholePrompt) {
  testsupport::TempDir dir;
  core::Logger logger((dir.path() / "log").string());
  const std::string png64 = core::base64_encode(std::string("\x89PNG\r\n\x1A\nx", 9));
  auto ok = normalize_runtime_images(logger, "NextGen current prompt",
                                     std::vector<ImageData>{{png64, "image/png"}});
  ASSERT_TRUE(ok);
  ASSERT_TRUE(*ok);
  EXPECT_EQ((*ok)->size(), 1u);
  auto none = normalize_runtime_images(logger, "NextGen current prompt", std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  auto bad = normalize_runtime_images(
      logger, "NextGen current prompt",
      std::vector<ImageData>{{png64, "image/png"}, {"", "image/png"}, {"!", "image/png"}});
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(),
              testing::StartsWith("Failed to normalize NextGen current prompt image input for "
                                  "model request: image 2: image payload is empty; image 3: "
                                  "invalid base64 image data: "));
}

}  // namespace
}  // namespace zentova::app::native_runtime
