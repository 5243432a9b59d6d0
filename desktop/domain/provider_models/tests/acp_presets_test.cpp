#include "desktop/domain/provider_models/acp_presets.hpp"

#include <gtest/gtest.h>

#include "desktop/domain/provider_models/acp_commands.hpp"

namespace zentova::domain {
namespace {

TEST(AcpPresets, FromPresetId) {
  EXPECT_EQ(acp_preset_from_preset_id("  KIRO "), AcpPreset::Kiro);
  EXPECT_EQ(acp_preset_from_preset_id("codex-acp"), std::nullopt);
  EXPECT_EQ(acp_preset_from_preset_id("generic"), AcpPreset::Generic);
}

TEST(AcpPresets, DefaultsPerPreset) {
  EXPECT_EQ(default_acp_command_for_preset("generic"), "");
  EXPECT_EQ(default_acp_command_for_preset("whatever"), "codex-acp");
  EXPECT_EQ(default_acp_model_id_for_preset("codex"), "gpt-5.5");
  EXPECT_EQ(default_acp_model_id_for_preset("opencode"), "opencode/mimo-v2.5-free");
  EXPECT_EQ(default_acp_model_id_for_preset("generic"), "auto");
  EXPECT_EQ(default_acp_agent_name_for_preset("generic"), "Generic ACP Agent");
  EXPECT_EQ(default_acp_agent_name_for_preset("Claude"), "Claude Agent");
}

TEST(AcpPresets, CatalogueReadsAndChecks) {
  const auto& catalog = acp_codex_model_catalog();
  EXPECT_EQ(catalog.active_models.size(), 9u);
  EXPECT_EQ(catalog.default_model_id, "gpt-5.5");
  EXPECT_TRUE(catalog.active_models[0].supports_image_generation);
  EXPECT_EQ(catalog.active_models[2].codex_runtime_context_window_tokens, 272000u);
  ASSERT_NE(acp_codex_model_descriptor("codex-agent"), nullptr);
  EXPECT_EQ(acp_codex_model_descriptor("GPT-5.4")->name, "GPT-5.4");

  struct Case {
    std::string document;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{", "acpCodexModelCatalog.config.json must be valid JSON"},
      {R"({"schemaVersion":2,"runtimePreset":"codex","defaultModelId":"a","activeModels":[]})",
       "Codex ACP model catalog schemaVersion must be 1"},
      {R"({"schemaVersion":1,"runtimePreset":"Codex","defaultModelId":"a","activeModels":[]})",
       "Codex ACP model catalog runtimePreset must be codex"},
      {R"({"schemaVersion":1,"runtimePreset":"codex","defaultModelId":"a","activeModels":[]})",
       "Codex ACP model catalog must contain activeModels"},
      {R"({"schemaVersion":1,"runtimePreset":"codex","defaultModelId":"a","activeModels":[
          {"id":"a","name":"A","description":"d"},{"id":"A","name":"A","description":"d"}]})",
       "Codex ACP active model catalog contains duplicate id A"},
      {R"({"schemaVersion":1,"runtimePreset":"codex","defaultModelId":"a","activeModels":[
          {"id":"a","name":"A","description":"d","codexRuntimeContextWindowTokens":0,
           "contextWindowSource":"openai_api_reference"}]})",
       "Codex ACP model a runtime context window must be positive"},
      {R"({"schemaVersion":1,"runtimePreset":"codex","defaultModelId":"a","activeModels":[
          {"id":"a","name":"A","description":"d","apiReferenceContextWindowTokens":5}]})",
       "Codex ACP model a API reference context window must include "
       "apiReferenceContextWindowSource"},
      {R"({"schemaVersion":1,"runtimePreset":"codex","defaultModelId":"b","activeModels":[
          {"id":"a","name":"A","description":"d"}]})",
       "Codex ACP defaultModelId must exist in activeModels"},
      {R"({"schemaVersion":1,"schemaVersion":1,"runtimePreset":"codex","defaultModelId":"a",
           "activeModels":[{"id":"a","name":"A","description":"d"}]})",
       "acpCodexModelCatalog.config.json must be valid JSON"},
      {R"({"schemaVersion":1,"runtimePreset":"codex","defaultModelId":"a","activeModels":[
          {"id":"a","name":"A","description":"d","contextWindowSource":"elsewhere"}]})",
       "acpCodexModelCatalog.config.json must be valid JSON"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(read_acp_codex_model_catalog(c.document, &error));
    EXPECT_EQ(error, c.error) << c.document;
  }
}

TEST(AcpModelIds, Normalize) {
  for (const char* id : {"", "  ", "Codex-Agent", "ACP-AGENT"}) {
    EXPECT_EQ(normalize_acp_model_id(id), "gpt-5.5") << id;
  }
  EXPECT_EQ(normalize_acp_model_id(" gpt-5.4 "), "gpt-5.4");
  EXPECT_EQ(normalize_acp_model_id("GPT-5.4"), "GPT-5.4");
}

TEST(AcpModelIds, StaticClaude) {
  for (const char* id : {"claude-", "sonnet[1m]", "sonnet[m]", "Fable", "OPUS", "claude-opus-4"}) {
    EXPECT_TRUE(is_static_claude_acp_model_id(id)) << id;
  }
  for (const char* id : {"sonnet[]", "sonnet[1k]", "haiku[12x]", "sonnet[", "claude", "gpt-5"}) {
    EXPECT_FALSE(is_static_claude_acp_model_id(id)) << id;
  }
}

TEST(AcpModelIds, PresetFromModelId) {
  const std::vector<std::pair<std::string, std::optional<AcpPreset>>> cases = {
      {"", std::nullopt},
      {"acp-agent", AcpPreset::Codex},
      {"OpenCode/Big-Pickle", AcpPreset::OpenCode},
      {"opencode/anything", AcpPreset::OpenCode},
      {"kiro-1", AcpPreset::Kiro},
      {"auto", AcpPreset::Kiro},
      {"my-codex-model", std::nullopt},
      {"o3", AcpPreset::Kiro},
      {"my-model", AcpPreset::Kiro},
      {"sonnet", AcpPreset::Claude},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(acp_preset_from_model_id(id), expected) << id;
  EXPECT_EQ(infer_acp_preset_id_from_model_id("auto"), "kiro");
  EXPECT_EQ(infer_acp_preset_id_from_model_id("KIRO"), "kiro");
  EXPECT_EQ(infer_acp_preset_id_from_model_id("o3"), "codex");
  EXPECT_EQ(infer_acp_preset_id_from_model_id(""), "codex");
  EXPECT_EQ(infer_acp_preset_id_from_model_id("sonnet[1m]"), "claude");
}

TEST(AcpModelIds, AllowRules) {
  EXPECT_FALSE(is_acp_model_id_allowed_for_preset("gpt-5.3-codex", "codex"));
  EXPECT_TRUE(is_acp_model_id_allowed_for_preset("gpt-5.3-codex-spark", "codex"));
  EXPECT_FALSE(is_acp_model_id_allowed_for_preset("GPT-5.1-CODEX-MINI", "codex"));
  EXPECT_TRUE(is_acp_model_id_allowed_for_preset("anything at all", "generic"));
  EXPECT_TRUE(is_acp_model_id_allowed_for_preset("claude-opus-4-1", "claude"));
  EXPECT_FALSE(is_acp_model_id_allowed_for_preset("claude-opus-4-1", "codex"));
  EXPECT_FALSE(is_acp_model_id_allowed_for_preset("claude-opus-4-1", "unknown"));
  EXPECT_TRUE(is_acp_model_id_allowed_for_preset("gpt-5.4", "unknown"));
}

TEST(AcpModelIds, NormalizeForPreset) {
  EXPECT_EQ(normalize_acp_model_id_for_preset("", "claude"), "claude-sonnet-4-5-20250929");
  EXPECT_EQ(normalize_acp_model_id_for_preset("gpt-5.5", "claude"), "claude-sonnet-4-5-20250929");
  EXPECT_EQ(normalize_acp_model_id_for_preset("gpt-5.3-codex", "codex"), "gpt-5.5");
  EXPECT_EQ(normalize_acp_model_id_for_preset("sonnet", "claude"), "sonnet");
  EXPECT_EQ(normalize_acp_model_id_for_preset("whatever", "generic"), "whatever");
  EXPECT_EQ(normalize_acp_model_id_for_preset("opencode/foo", "opencode"), "opencode/foo");
  EXPECT_EQ(normalize_acp_model_id_for_preset("x", "kiro"), "x");  // unknown ids are Kiro's
}

TEST(AcpModelIds, TrustedDiscovery) {
  EXPECT_EQ(normalize_acp_model_id_for_preset_with_trusted_runtime_discovery(
                "my-custom-model", "claude", "my-custom-model"),
            "my-custom-model");
  EXPECT_EQ(normalize_acp_model_id_for_preset_with_trusted_runtime_discovery("GPT-5.5", "claude",
                                                                             "gpt-5.5"),
            "claude-sonnet-4-5-20250929");
  EXPECT_EQ(normalize_acp_model_id_for_preset_with_trusted_runtime_discovery("my-custom-model",
                                                                             "claude", "other"),
            "claude-sonnet-4-5-20250929");
  EXPECT_FALSE(is_acp_runtime_discovered_model_id_allowed_for_preset("kiro-x", "claude"));
  EXPECT_FALSE(is_acp_runtime_discovered_model_id_allowed_for_preset("my-codex", "claude"));
  EXPECT_TRUE(is_acp_runtime_discovered_model_id_allowed_for_preset("my-custom-model", "claude"));
  EXPECT_TRUE(is_acp_runtime_discovered_model_id_allowed_for_preset("kiro-x", "kiro"));
}

TEST(AcpCommands, NormalizeForPreset) {
  struct Case {
    std::optional<std::string> command;
    std::string preset;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"NPX -Y CODEX-ACP", "codex", "codex-acp"},
      {"npx -y codex-acp", "claude", "claude-agent-acp"},
      {"   ", "generic", std::nullopt},
      {std::nullopt, "generic", std::nullopt},
      {"   ", "kiro", "kiro-cli acp"},
      {R"(C:\Users\me\.zentova\tools\bin\codex-acp)", "codex", "codex-acp"},
      {R"(C:\Users\me\.zentova\tools\bin\codex-acp --verbose)", "codex",
       R"(C:\Users\me\.zentova\tools\bin\codex-acp --verbose)"},
      {"my-agent --acp", "claude", "my-agent --acp"},
      {"opencode acp", "codex", "codex-acp"},
      {"/home/u/.zentova/tools/bin/opencode", "opencode", "opencode acp"},
      {"kiro-cli acp", "unknown", "codex-acp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_acp_command_for_preset(c.command, c.preset), c.expected)
        << c.command.value_or("<none>") << " / " << c.preset;
  }
}

TEST(AcpCommands, Recognition) {
  for (const char* command : {"OPENCODE ACP", "\"opencode\" acp",
                              "/usr/local/bin/opencode acp --port 9", "npx opencode acp"}) {
    EXPECT_TRUE(is_opencode_acp_command(command)) << command;
  }
  EXPECT_FALSE(is_opencode_acp_command("xopencode acp"));
  EXPECT_FALSE(is_opencode_acp_command("opencode-ai acp"));
  EXPECT_EQ(infer_acp_preset_id_from_command_line("npx @zed-industries/claude-agent-acp"),
            "claude");
  EXPECT_EQ(infer_acp_preset_id_from_command_line("kiro-cli acp"), "kiro");
  EXPECT_EQ(infer_acp_preset_id_from_command_line("codex-acp"), "codex");
  EXPECT_EQ(infer_acp_preset_id_from_command_line("my-agent"), std::nullopt);
  EXPECT_EQ(infer_acp_preset_id_from_command_line(std::nullopt), std::nullopt);
  EXPECT_EQ(infer_acp_preset_id_from_command_line("claude-acp and codex-acp"), "claude");
  EXPECT_EQ(default_acp_agent_name_for_command_line("opencode acp"), "OpenCode Agent");
  EXPECT_EQ(default_acp_agent_name_for_command_line("my-agent"), "ACP Agent");
}

}  // namespace
}  // namespace zentova::domain
