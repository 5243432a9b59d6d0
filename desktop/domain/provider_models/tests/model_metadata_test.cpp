#include "desktop/domain/provider_models/model_metadata.hpp"

#include <gtest/gtest.h>

#include "desktop/domain/provider_models/model_routing.hpp"

namespace zentova::domain {
namespace {

TEST(OpenCodeModels, CanonicalIdsAndMetadata) {
  EXPECT_EQ(canonical_opencode_model_id("big-pickle"), "opencode/big-pickle");
  EXPECT_EQ(canonical_opencode_model_id(" OpenCode/Big-Pickle "), "OpenCode/Big-Pickle");
  EXPECT_EQ(canonical_opencode_model_id("opencode/"), "opencode/");
  EXPECT_EQ(canonical_opencode_model_id(""), "");
  ASSERT_NE(opencode_model_metadata("BIG-PICKLE"), nullptr);
  EXPECT_EQ(opencode_model_metadata("BIG-PICKLE")->display_name, "Big Pickle");
  EXPECT_EQ(opencode_model_metadata("opencode/other-model"), nullptr);
  EXPECT_TRUE(opencode_model_is_free("opencode/some-new-free"));
  EXPECT_FALSE(opencode_model_is_free("opencode/some-new"));
  EXPECT_FALSE(opencode_model_is_free("gpt-5"));
  EXPECT_TRUE(opencode_model_is_free("x-free"));
  EXPECT_FALSE(opencode_model_is_free(""));
}

TEST(OpenCodeModels, DefaultList) {
  const auto models = default_opencode_models();
  ASSERT_EQ(models.size(), 10u);
  EXPECT_EQ(models[0].name, "MiMo V2.5 Free");
  EXPECT_TRUE(models[0].supports_vision);
  for (const auto& model : models) {
    EXPECT_TRUE(model.is_free);
    EXPECT_EQ(model.description, "Built-in OpenCode Zen free-model fallback.");
    EXPECT_EQ(model.context_window.has_value(), model.id == "opencode/deepseek-v4-flash-free");
  }
}

TEST(ModelVision, AcpModels) {
  for (const char* id : {"auto", "KIRO", "kiro-fast", "sonnet[1m]", "opencode/mimo-v2-omni-free",
                         "gpt-5.5", "codex-agent"}) {
    EXPECT_TRUE(acp_model_supports_vision(id)) << id;
  }
  for (const char* id : {"opencode/big-pickle", "gpt-4o", "o3", "my-model"}) {
    EXPECT_FALSE(acp_model_supports_vision(id)) << id;
  }
}

TEST(ContextWindows, Rules) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases = {
      {"gpt-5.4-mini", 400000},
      {"gpt-5.4-pro", 1050000},
      {"gpt-5.5-mini", 1050000},
      {"gpt-4.1-mini", 1000000},
      {"opencode/claude-opus-4-7", 1000000},
      {"claude-3-haiku", 200000},
      {"o4-mini", 200000},
      {"Moonshot-V1-32K", 32000},
      {"moonshot-v1-128k-vision", 128000},
      {"kimi-k2", std::nullopt},
      {"   ", std::nullopt},
      {"mistral-large", std::nullopt},
      {"apple-system-language-model", 4096},
      {"kimi-k2.5", 256000},
      {"gpt-4o-mini", 128000},
      {"llama-3", 128000},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(infer_model_context_window(id), expected) << id;
  }
  std::vector<ModelInfo> list = {ModelInfo("gpt-4o", "x"), ModelInfo("custom", "c")};
  list[1].context_window = 1234;
  EXPECT_EQ(resolve_model_context_window(list, "custom"), 1234u);
  EXPECT_EQ(resolve_model_context_window(list, "gpt-4o"), 128000u);  // entry without a window
  EXPECT_EQ(resolve_model_context_window(list, "CUSTOM"), std::nullopt);
}

TEST(ProviderInference, CatalogueRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gpt-5.5", "acp"},
      {"GPT-5.4-MINI", "acp"},
      {"gpt-4o", "openai"},
      {"us.anthropic.claude-sonnet-4-20250514-v1:0", "bedrock"},
      {"o4-mini", "bedrock"},
      {"Claude-Sonnet", "bedrock"},
      {"kimi-k2.7-code", "kimi"},
      {"", "bedrock"},
      {"claude-sonnet-4-6", "anthropic"},
      {"opencode/big-pickle", "acp"},
      {"apple-system-language-model", "apple-foundation-models"},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(infer_provider_id_from_model_id(id).to_string(), expected) << id;
  }
}

TEST(ModelRouting, Inference) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"  gpt-4o  ", "openai"},
      {"o1", "openai"},
      {"o3", "openai"},
      {"o4", "openai"},
      {"o2-x", std::nullopt},
      {"o1x", std::nullopt},
      {"Claude-x", std::nullopt},
      {"anthropic.claude-haiku-4-5-20251001-v1:0", "bedrock"},
      {"us.anthropic.claude-sonnet-4-20250514-v1:0", "bedrock"},
      {"global.anthropic.claude", std::nullopt},
      {"moonshot-v1-8k", "kimi"},
      {"claude-x", "anthropic"},
  };
  for (const auto& [id, expected] : cases) {
    EXPECT_EQ(infer_provider_for_model_id(id), expected) << id;
  }
}

TEST(ModelRouting, Resolution) {
  using Kind = ModelRoutingError::Kind;
  auto bare = [](std::string id) { return MemoryModelOverride{MemoryModelOverride::ModelId{id}}; };
  auto pair = [](std::string provider, std::string id) {
    return MemoryModelOverride{MemoryModelOverride::ProviderModel{provider, id}};
  };
  EXPECT_EQ(resolve_model_override(bare(" gpt-4o ")).value(),
            std::make_pair(std::string("openai"), std::string("gpt-4o")));
  EXPECT_EQ(resolve_model_override(bare("Claude-x")).error().kind, Kind::CannotInferProvider);
  EXPECT_EQ(resolve_model_override(pair("anthropic", "anthropic.claude-haiku-4-5-20251001-v1:0"))
                .error()
                .kind,
            Kind::ProviderMismatch);
  EXPECT_TRUE(resolve_model_override(pair("bedrock", "anthropic.claude-haiku-4-5-20251001-v1:0")));
  EXPECT_TRUE(resolve_model_override(pair("openai", "my-model")));
  EXPECT_EQ(resolve_model_override(pair("Anthropic", "claude-x")).error().kind,
            Kind::UnknownProvider);
  EXPECT_EQ(resolve_model_override(pair("openai-compatible:lm", "x")).error().kind,
            Kind::UnknownProvider);
  EXPECT_TRUE(resolve_model_override(pair("acp", "anything")));
  EXPECT_EQ(resolve_model_override(pair("openai", "   ")).error().kind, Kind::EmptyModelId);

  EXPECT_EQ(ModelRoutingError({Kind::CannotInferProvider, {}, "x"}).message(),
            "cannot infer provider for model id `x`; use the explicit form: { \"provider\": "
            "\"<one of anthropic, openai, kimi, bedrock, openai-compatible, acp>\", \"modelId\": "
            "\"x\" }");
  EXPECT_EQ(ModelRoutingError({Kind::UnknownProvider, "p", {}}).message(),
            "unknown provider `p` (known providers: anthropic, openai, kimi, bedrock, "
            "openai-compatible, acp)");
}

TEST(ModelRouting, JsonForms) {
  auto bare = memory_model_override_from_json_text(R"("gpt-4o")");
  ASSERT_TRUE(bare);
  EXPECT_EQ(to_json(*bare).dump(), R"("gpt-4o")");
  auto pair =
      memory_model_override_from_json_text(R"({"modelId":"m","provider":"openai","extra":1})");
  ASSERT_TRUE(pair);
  EXPECT_EQ(to_json(*pair).dump(), R"({"provider":"openai","modelId":"m"})");
  for (const char* text :
       {"5", "null", R"({"provider":"openai"})", R"({"provider":1,"modelId":"m"})"}) {
    EXPECT_EQ(memory_model_override_from_json_text(text).error(),
              "data did not match any variant of untagged enum MemoryModelOverride")
        << text;
  }
  EXPECT_FALSE(
      memory_model_override_from_json_text(R"({"provider":"a","provider":"b","modelId":"m"})"));
}

}  // namespace
}  // namespace zentova::domain
