#include "desktop/infrastructure/providers_compat/kimi/kimi_provider.hpp"

#include <cstdlib>
#include <set>

#include "core/http/base_url.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::infra::kimi {

using app::ModelInfo;
using nlohmann::json;

namespace {

constexpr std::size_t kMaxKimiTools = 128;

ModelInfo catalogue_model(const char* id, const char* name, const char* description,
                          std::uint32_t context_window, bool vision) {
  ModelInfo model(id, name);
  model.description = description;
  model.context_window = context_window;
  model.supports_tools = true;
  model.supports_vision = vision;
  return model;
}

std::optional<std::string> nonblank_trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = core::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

KimiRequestProfile kimi_request_profile(std::string_view model_id) {
  const std::string id = core::ascii_lower(core::trim_view(model_id));
  KimiRequestProfile profile;
  if (id.empty()) return profile;
  profile.temperature = id.starts_with("kimi-k2.") ? 1.0f : 0.6f;
  if (id == "moonshot-v1-8k" || id == "moonshot-v1-8k-vision-preview") {
    profile.max_tokens = 1024;
    profile.tools_offered = false;
  }
  return profile;
}

std::vector<ModelInfo> kimi_default_models() {
  return {
      catalogue_model("kimi-k2.7-code", "Kimi K2.7 Code", "Kimi coding model with 256k context.",
                      256000, true),
      catalogue_model("kimi-k2.7-code-highspeed", "Kimi K2.7 Code Highspeed",
                      "High-speed Kimi K2.7 Code variant with 256k context.", 256000, true),
      catalogue_model("kimi-k2.6", "Kimi K2.6", "Kimi multimodal model with 256k context.", 256000,
                      true),
      catalogue_model("kimi-k2.5", "Kimi K2.5", "Kimi multimodal model with 256k context.", 256000,
                      true),
      catalogue_model("moonshot-v1-128k", "Moonshot V1 128K",
                      "Moonshot text model with 128k context.", 128000, false),
      catalogue_model("moonshot-v1-32k", "Moonshot V1 32K", "Moonshot text model with 32k context.",
                      32000, false),
      catalogue_model("moonshot-v1-8k", "Moonshot V1 8K", "Moonshot text model with 8k context.",
                      8000, false),
      catalogue_model("moonshot-v1-128k-vision-preview", "Moonshot V1 128K Vision Preview",
                      "Moonshot vision model with 128k context.", 128000, true),
      catalogue_model("moonshot-v1-32k-vision-preview", "Moonshot V1 32K Vision Preview",
                      "Moonshot vision model with 32k context.", 32000, true),
      catalogue_model("moonshot-v1-8k-vision-preview", "Moonshot V1 8K Vision Preview",
                      "Moonshot vision model with 8k context.", 8000, true),
  };
}

app::ChatConfig kimi_tool_schemas_for_config(const app::ChatConfig& config,
                                             std::string_view model_id,
                                             const core::Logger& logger) {
  app::ChatConfig copy = config;
  if (!kimi_request_profile(model_id).tools_offered) {
    copy.allowed_tools = std::vector<std::string>{};
    copy.tools_json = std::vector<json>{};
    return copy;
  }
  std::optional<std::set<std::string>> allowed;
  if (config.allowed_tools) {
    allowed.emplace();
    for (const auto& name : *config.allowed_tools) {
      std::string trimmed = core::trim(name);
      if (!trimmed.empty()) allowed->insert(std::move(trimmed));
    }
    if (allowed->empty()) {
      copy.tools_json = std::vector<json>{};
      return copy;
    }
  }
  std::vector<json> kept;
  for (auto& tool : resolve_tools_json(config, logger)) {
    if (kept.size() == kMaxKimiTools) break;
    if (allowed) {
      const auto name = tool.is_object() ? tool.find("name") : tool.end();
      if (!tool.is_object() || name == tool.end() || !name->is_string() ||
          !allowed->contains(core::trim(name->get_ref<const std::string&>()))) {
        continue;
      }
    }
    kept.push_back(std::move(tool));
  }
  copy.tools_json = std::move(kept);
  return copy;
}

std::vector<ModelInfo> enrich_kimi_models(std::vector<ModelInfo> fetched) {
  const auto catalogue = kimi_default_models();
  for (auto& model : fetched) {
    for (const auto& known : catalogue) {
      if (!core::ascii_iequals(known.id, model.id)) continue;
      model.name = known.name;
      if (!model.description) model.description = known.description;
      if (!model.context_window) model.context_window = known.context_window;
      model.supports_vision = model.supports_vision || known.supports_vision;
      break;
    }
  }
  return fetched;
}

std::string kimi_base_url() {
  return core::resolve_base_url("https://api.moonshot.ai/v1", std::nullopt, "KIMI_BASE_URL");
}

Result<std::string, std::string> KimiProvider::get_api_key() const {
  if (auto own = nonblank_trimmed(api_key_)) return *own;
  CredentialsVault vault;
  if (auto stored = vault.load_kimi_api_key()) {
    if (auto key = nonblank_trimmed(*stored)) return *key;
  }
  for (const char* name : {"MOONSHOT_API_KEY", "KIMI_API_KEY"}) {
    if (auto key = nonblank_trimmed(env_value(name))) return *key;
  }
  return fail(std::string(kKimiKeyMissing));
}

std::string KimiProvider::default_model() const {
  return nonblank_trimmed(model_).value_or(kKimiDefaultModel);
}

Result<openai_compatible::OpenAiCompatibleProvider, std::string>
KimiProvider::inner_provider_for_model(const std::string& model_id) const {
  const KimiRequestProfile profile = kimi_request_profile(model_id);
  auto key = get_api_key();
  if (!key) return fail(std::move(key.error()));
  openai_compatible::OpenAiCompatibleConfig config;
  config.endpoint_id = "kimi";
  config.base_url = kimi_base_url();
  config.api_key = std::move(*key);
  config.model_id = model_id;
  config.temperature = profile.temperature;
  config.max_tokens = profile.max_tokens;
  config.use_max_completion_tokens = true;
  return openai_compatible::OpenAiCompatibleProvider(std::move(config));
}

app::ProviderInfo KimiProvider::provider_info() const {
  app::ProviderInfo info("kimi", "Kimi",
                         "Moonshot AI Kimi models through the OpenAI-compatible API");
  info.models = kimi_default_models();
  info.requires_credentials = true;
  info.is_configured = get_api_key().has_value();
  return info;
}

Result<app::ChatResponse, std::string> KimiProvider::chat(const std::string& model_id,
                                                          std::vector<app::ChatMessage> messages,
                                                          const app::ChatConfig& config,
                                                          app::ChatEventHandler* handler,
                                                          const core::CancellationToken& cancel) {
  std::string model = core::trim(model_id);
  if (model.empty()) model = default_model();
  const app::ChatConfig call_config = kimi_tool_schemas_for_config(config, model, core::Logger());
  auto inner = inner_provider_for_model(model);
  if (!inner) return fail(std::move(inner.error()));
  return inner->chat(model, std::move(messages), call_config, handler, cancel);
}

Result<void, std::string> KimiProvider::validate_credentials(
    const core::CancellationToken& cancel) {
  auto inner = inner_provider_for_model(default_model());
  if (!inner) return fail(std::move(inner.error()));
  return inner->validate_credentials(cancel);
}

Result<std::vector<ModelInfo>, std::string> KimiProvider::fetch_models(
    const core::CancellationToken& cancel) {
  auto inner = inner_provider_for_model(default_model());
  if (!inner) return fail(std::move(inner.error()));
  auto fetched = inner->fetch_models(cancel);
  if (!fetched) return fetched;
  return enrich_kimi_models(std::move(*fetched));
}

}  // namespace zentova::infra::kimi
