#include "desktop/commands/provider/provider_commands.hpp"

#include <chrono>
#include <map>
#include <mutex>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/application/provider_registration_service/provider_registration_service.hpp"
#include "desktop/domain/provider_models/acp_commands.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_provider.hpp"
#include "desktop/infrastructure/providers/openai/openai_provider.hpp"
#include "desktop/infrastructure/providers_apple_fm/apple_fm_provider.hpp"
#include "desktop/infrastructure/providers_bedrock/bedrock_provider.hpp"
#include "desktop/infrastructure/providers_compat/kimi/kimi_provider.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"

namespace zentova::commands::provider {

namespace registration = app::provider_registration_service;
using nlohmann::json;
// Window records keep their declared key order.
using ResponseJson = nlohmann::ordered_json;

namespace {

std::vector<ResponseJson> to_responses(const std::vector<domain::ModelInfo>& models) {
  std::vector<ResponseJson> out;
  out.reserve(models.size());
  for (const auto& model : models) out.push_back(domain::model_info_window_json(model));
  return out;
}

std::vector<ResponseJson> filter_for_preset(const std::vector<domain::ModelInfo>& models,
                                            std::string_view preset, bool runtime_discovered) {
  std::vector<domain::ModelInfo> kept;
  for (const auto& model : models) {
    const bool allowed =
        runtime_discovered
            ? domain::is_acp_runtime_discovered_model_id_allowed_for_preset(model.id, preset)
            : domain::is_acp_model_id_allowed_for_preset(model.id, preset);
    if (allowed) kept.push_back(model);
  }
  return to_responses(kept);
}

// Kiro lists stay valid for five minutes, keyed by trimmed preset, NUL, trimmed command.
class KiroModelCache {
 public:
  std::optional<std::vector<ResponseJson>> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= it->second.expires) {
      entries_.erase(it);
      return std::nullopt;
    }
    return it->second.models;
  }
  void set(const std::string& key, std::vector<ResponseJson> models) {
    std::lock_guard lock(mutex_);
    entries_[key] = {std::move(models), std::chrono::steady_clock::now() + std::chrono::minutes(5)};
  }

 private:
  struct Entry {
    std::vector<ResponseJson> models;
    std::chrono::steady_clock::time_point expires;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

KiroModelCache& kiro_cache() {
  static KiroModelCache cache;
  return cache;
}

std::string trimmed_or_empty(const std::optional<std::string>& value) {
  return value ? core::trim(*value) : std::string();
}

bool preset_is(const std::optional<std::string>& preset, std::string_view word) {
  return preset && core::ascii_iequals(core::trim_view(*preset), word);
}

std::vector<ResponseJson> coding_agent_models(const FetchProviderModelsInput& input,
                                              const core::Logger& logger) {
  using std::chrono::seconds;
  auto discovery = registration::acp_model_discovery();
  const auto& preset = input.acp_preset;
  const auto& command = input.acp_command;
  auto fallback = [&] { return provider_catalog_fallback_models("acp", preset, command, logger); };
  if (!discovery->acp_runtime_available_for_request(preset, command)) {
    logger.record("WARN",
                  "Selected ACP runtime command is not available; returning no ACP models.");
    return {};
  }
  const std::string lower_command = core::ascii_lower(trimmed_or_empty(command));
  if (preset_is(preset, "kiro") || lower_command.find("kiro-cli") != std::string::npos) {
    const std::string key =
        trimmed_or_empty(preset) + std::string(1, '\0') + trimmed_or_empty(command);
    if (auto cached = kiro_cache().get(key)) {
      logger.record("INFO", "Using cached Kiro model catalog.");
      return *cached;
    }
    auto listed = discovery->kiro_models(command, seconds(30));
    if (listed) {
      auto kept = filter_for_preset(*listed, "kiro", false);
      if (!kept.empty()) {
        kiro_cache().set(key, kept);
        return kept;
      }
      logger.record("WARN",
                    "Kiro CLI returned no Kiro-compatible models; using Kiro-safe fallback list.");
    } else {
      logger.record("WARN", "Failed to fetch Kiro models dynamically (" + listed.error() +
                                "); using Kiro-safe fallback list.");
    }
    return fallback();
  }
  const bool has_command = command && !core::is_blank(*command);
  if (preset_is(preset, "opencode") ||
      (has_command && domain::is_opencode_acp_command(core::trim(*command)))) {
    auto listed = discovery->opencode_models(seconds(8), "OpenCode Zen model discovery timed out.");
    if (listed) {
      auto kept = filter_for_preset(*listed, "opencode", false);
      if (!kept.empty()) return kept;
      logger.record("WARN",
                    "OpenCode Zen returned no OpenCode-compatible models; using built-in "
                    "free-model fallback list.");
    } else {
      logger.record("WARN", "Failed to fetch OpenCode Zen models dynamically (" + listed.error() +
                                "); using built-in free-model fallback list.");
    }
    return fallback();
  }
  const bool has_preset = preset && !core::is_blank(*preset);
  const std::string trimmed_command = trimmed_or_empty(command);
  const bool claude =
      preset_is(preset, "claude") ||
      (has_command && domain::command_matches_spec(
                          trimmed_command, domain::acp_runtime_spec(domain::AcpPreset::Claude)));
  const bool codex =
      !claude &&
      (preset_is(preset, "codex") ||
       (has_command && domain::command_matches_spec(
                           trimmed_command, domain::acp_runtime_spec(domain::AcpPreset::Codex))) ||
       (!has_preset && !has_command));
  const auto& executable = input.acp_claude_code_executable;
  if (claude) {
    auto bridged = discovery->acp_bridge_models(preset, command, executable, seconds(15),
                                                "ACP Claude model discovery timed out.");
    if (bridged) {
      auto kept = filter_for_preset(*bridged, "claude", true);
      if (!kept.empty()) return kept;
      logger.record("WARN",
                    "ACP Claude runtime returned no Claude-compatible model config "
                    "options; falling back to Anthropic API discovery.");
    } else {
      logger.record("WARN", "Failed to fetch Claude ACP models from the ACP runtime (" +
                                bridged.error() + "); falling back to Anthropic API discovery.");
    }
    auto live = registration::provider_registration_service().fetch_provider_models(
        "anthropic", registration::ProviderModelFetchRequest{});
    if (live && !live->empty()) return to_responses(*live);
    if (live) {
      logger.record("WARN",
                    "Anthropic returned no ACP Claude models; using built-in fallback list.");
    } else {
      logger.record("WARN", "Failed to fetch Claude ACP models dynamically (" + live.error() +
                                "); using built-in fallback list.");
    }
    return fallback();
  }
  if (codex) {
    auto listed = discovery->codex_models(seconds(15), "Codex model discovery timed out.");
    if (listed) {
      auto kept = filter_for_preset(*listed, "codex", false);
      if (!kept.empty()) return kept;
      logger.record("WARN",
                    "Codex app-server returned no Codex-compatible models; falling back "
                    "to ACP bridge discovery.");
    } else {
      logger.record("WARN", "Failed to fetch Codex models dynamically (" + listed.error() +
                                "); falling back to ACP bridge discovery.");
    }
    auto bridged = discovery->acp_bridge_models(preset, command, executable, seconds(15),
                                                "ACP Codex bridge model discovery timed out.");
    if (bridged) {
      auto kept = filter_for_preset(*bridged, "codex", false);
      if (!kept.empty()) return kept;
      logger.record("WARN",
                    "ACP Codex bridge returned no Codex-compatible model config options; "
                    "using built-in fallback list.");
    } else {
      logger.record("WARN", "Failed to fetch Codex ACP bridge models dynamically (" +
                                bridged.error() + "); using built-in fallback list.");
    }
    return fallback();
  }
  const bool generic = preset_is(preset, "generic");
  if (!has_command && !generic) return fallback();
  auto bridged = discovery->acp_bridge_models(preset, command, executable, seconds(15),
                                              "ACP bridge model discovery timed out.");
  if (bridged && !bridged->empty()) return to_responses(*bridged);
  if (bridged) {
    logger.record("WARN", "ACP runtime returned no model config options.");
  } else {
    logger.record("WARN",
                  "Failed to fetch ACP runtime models dynamically (" + bridged.error() + ").");
  }
  if (generic) return {};
  return fallback();
}

std::string credentials_owned_by_extension(const std::string& id) {
  return "Credentials for extension-managed provider '" + id +
         "' are owned by the extension definition or its referenced environment variable.";
}

// The catalogue lookup shared by the credential commands: an error, or whether the id names an
// extension-managed provider.
Result<bool, std::string> names_extension_provider(const std::string& id) {
  auto resolved = registration::provider_registration_service().catalog_entry_for(id);
  if (!resolved) return fail(std::move(resolved.error()));
  return resolved->has_value() && (*resolved)->extension() != nullptr;
}

Result<void, std::string> with_prefix(const Result<void>& done, const char* prefix) {
  if (!done) return fail(prefix + done.error().to_string());
  return {};
}

}  // namespace

Result<CredentialsInput, std::string> CredentialsInput::from_json_value(const json& value) {
  return core::read_json_value(value, [](const core::JsonCursor& cursor) {
    auto rec = cursor.record("struct CredentialsInput",
                             {"provider", "apiKey", "accessKeyId", "secretAccessKey",
                              "sessionToken", "region", "profile", "baseUrl", "endpointName"});
    auto text = [](const core::JsonCursor& c) { return c.string(); };
    CredentialsInput input;
    input.provider = rec.required("provider").string();
    input.api_key = rec.optional("apiKey", text);
    input.access_key_id = rec.optional("accessKeyId", text);
    input.secret_access_key = rec.optional("secretAccessKey", text);
    input.session_token = rec.optional("sessionToken", text);
    input.region = rec.optional("region", text);
    input.profile = rec.optional("profile", text);
    input.base_url = rec.optional("baseUrl", text);
    input.endpoint_name = rec.optional("endpointName", text);
    return input;
  });
}

std::vector<ResponseJson> list_providers() {
  core::Logger().record("INFO", "Listing available providers");
  std::vector<ResponseJson> out;
  for (const auto& info : registration::provider_registration_service().list_providers()) {
    out.push_back(domain::provider_info_window_json(info));
  }
  return out;
}

std::vector<ResponseJson> get_provider_models(const std::string& provider_id) {
  const core::Logger logger;
  logger.record("INFO", "Getting models for provider: " + provider_id);
  auto models = registration::provider_registration_service().get_provider_models_for_runtime(
      provider_id, std::nullopt, std::nullopt);
  if (!models) {
    logger.record("WARN",
                  "No provider model catalog found for '" + provider_id + "': " + models.error());
    return {};
  }
  return to_responses(*models);
}

std::vector<ResponseJson> provider_catalog_fallback_models(
    const std::string& provider_id, const std::optional<std::string>& acp_preset,
    const std::optional<std::string>& acp_command, const core::Logger& logger) {
  auto models = registration::provider_registration_service().get_provider_models_for_runtime(
      provider_id, acp_preset, acp_command);
  if (!models) {
    logger.record("WARN", "Failed to resolve fallback models for provider '" + provider_id +
                              "': " + models.error());
    return {};
  }
  return to_responses(*models);
}

Result<void, std::string> open_apple_intelligence_settings() {
  // The Apple Intelligence settings pane exists only on macOS; there is nothing to open here.
  return fail(std::string("Failed to open Apple Intelligence setup."));
}

Result<std::vector<ResponseJson>, std::string> fetch_provider_models(
    const FetchProviderModelsInput& input, const core::CancellationToken& cancel) {
  const core::Logger logger;
  auto& service = registration::provider_registration_service();
  const std::string& id = input.provider_id;
  auto resolved = service.catalog_entry_for(id);
  if (!resolved) return fail(std::move(resolved.error()));
  if (*resolved && (*resolved)->extension()) {
    auto live = service.fetch_extension_provider_models(id, cancel);
    if (live) return to_responses(*live);
    logger.record("WARN", "Failed to fetch models for extension-managed provider '" + id +
                              "': " + live.error() + "; using catalog defaults.");
    auto defaults = service.get_provider_models_for_runtime(id, std::nullopt, std::nullopt);
    return defaults ? to_responses(*defaults) : std::vector<ResponseJson>{};
  }
  if (id == "acp" || id == "codex-agent") return coding_agent_models(input, logger);
  if (id == "anthropic" || id == "openai" || id == "kimi" || id == "bedrock" ||
      id == "apple-foundation-models") {
    auto live = service.fetch_provider_models(
        id,
        registration::ProviderModelFetchRequest{input.api_key, input.aws_profile, input.aws_region,
                                                input.customization_type},
        cancel);
    if (!live) return fail(std::move(live.error()));
    return to_responses(*live);
  }
  auto models = service.get_provider_models_for_runtime(id, input.acp_preset, input.acp_command);
  if (!models) return fail(std::move(models.error()));
  return to_responses(*models);
}

Result<void, std::string> save_provider_credentials(const CredentialsInput& input) {
  infra::CredentialsVault vault;
  core::Logger().record("INFO", "Saving credentials for provider: " + input.provider);
  auto extension = names_extension_provider(input.provider);
  if (!extension) return fail(std::move(extension.error()));
  if (*extension) return fail(credentials_owned_by_extension(input.provider));
  const std::string& id = input.provider;
  if (id == "bedrock") {
    return with_prefix(
        vault.save_bedrock_credentials(infra::BedrockCredentials{
            input.access_key_id, input.secret_access_key, input.session_token, input.region}),
        "Failed to save Bedrock credentials: ");
  }
  if (id == "anthropic") {
    if (!input.api_key) return fail(std::string("API key is required for Anthropic"));
    return with_prefix(vault.save_anthropic_api_key(*input.api_key),
                       "Failed to save Anthropic API key: ");
  }
  if (id == "openai") {
    if (!input.api_key) return fail(std::string("API key is required for OpenAI"));
    return with_prefix(vault.save_openai_api_key(*input.api_key),
                       "Failed to save OpenAI API key: ");
  }
  if (id == "kimi") {
    if (!input.api_key) return fail(std::string("API key is required for Kimi"));
    return with_prefix(vault.save_kimi_api_key(*input.api_key), "Failed to save Kimi API key: ");
  }
  if (id == "acp" || id == "codex-agent" || id == "openai-compatible") return {};
  return fail("Unknown provider: " + id);
}

Result<void, std::string> clear_provider_credentials(const std::string& provider_id) {
  infra::CredentialsVault vault;
  core::Logger().record("INFO", "Clearing credentials for provider: " + provider_id);
  auto extension = names_extension_provider(provider_id);
  if (!extension) return fail(std::move(extension.error()));
  if (*extension) return fail(credentials_owned_by_extension(provider_id));
  const std::string& id = provider_id;
  if (id == "bedrock") {
    return with_prefix(vault.clear_bedrock_credentials(), "Failed to clear Bedrock credentials: ");
  }
  if (id == "anthropic") {
    return with_prefix(vault.clear_anthropic_api_key(), "Failed to clear Anthropic API key: ");
  }
  if (id == "openai") {
    return with_prefix(vault.clear_openai_api_key(), "Failed to clear OpenAI API key: ");
  }
  if (id == "kimi")
    return with_prefix(vault.clear_kimi_api_key(), "Failed to clear Kimi API key: ");
  if (id == "acp" || id == "codex-agent" || id == "openai-compatible") return {};
  return fail("Unknown provider: " + id);
}

Result<bool, std::string> validate_provider_credentials(const std::string& provider_id,
                                                        const core::CancellationToken& cancel) {
  core::Logger().record("INFO", "Validating credentials for provider: " + provider_id);
  auto& service = registration::provider_registration_service();
  auto extension = names_extension_provider(provider_id);
  if (!extension) return fail(std::move(extension.error()));
  Result<void, std::string> checked;
  const std::string& id = provider_id;
  if (*extension) {
    checked = service.validate_extension_provider_credentials(id, cancel);
  } else if (id == "acp" || id == "codex-agent" || id == "openai-compatible") {
    return true;
  } else if (id == "kimi") {
    checked = infra::kimi::KimiProvider().validate_credentials(cancel);
  } else if (id == "openai") {
    checked = infra::openai::OpenAiProvider().validate_credentials(cancel);
  } else if (id == "bedrock") {
    checked = infra::bedrock::BedrockProvider().validate_credentials(cancel);
  } else if (id == "anthropic") {
    checked = infra::anthropic::AnthropicProvider().validate_credentials(cancel);
  } else {
    return fail("Unknown provider: " + id);
  }
  if (!checked) return fail(std::move(checked.error()));
  return true;
}

}  // namespace zentova::commands::provider

namespace zentova::commands {

void register_provider_commands(CommandTable& table) {
  using provider::CredentialsInput;
  table.add_sync("list_providers", [](CommandContext&) -> CommandOutput {
    return provider::ResponseJson(provider::list_providers());
  });
  table.add_sync("get_provider_models", [](CommandContext& ctx) -> CommandOutput {
    auto id = ctx.required<std::string>("providerId");
    if (!id) return fail(id.error());
    return provider::ResponseJson(provider::get_provider_models(*id));
  });
  table.add_sync("open_apple_intelligence_settings", [](CommandContext&) -> CommandOutput {
    auto opened = provider::open_apple_intelligence_settings();
    if (!opened) return fail(CommandError(opened.error()));
    return CommandValue();
  });
  table.add_async("fetch_provider_models", [](CommandContext& ctx) -> CommandOutput {
    provider::FetchProviderModelsInput input;
    auto id = ctx.required<std::string>("providerId");
    if (!id) return fail(id.error());
    input.provider_id = std::move(*id);
    const std::pair<const char*, std::optional<std::string>*> optional_keys[] = {
        {"acpPreset", &input.acp_preset},
        {"acpCommand", &input.acp_command},
        {"acpClaudeCodeExecutable", &input.acp_claude_code_executable},
        {"apiKey", &input.api_key},
        {"awsProfile", &input.aws_profile},
        {"awsRegion", &input.aws_region},
        {"customizationType", &input.customization_type},
    };
    for (const auto& [key, slot] : optional_keys) {
      auto value = ctx.optional<std::string>(key);
      if (!value) return fail(value.error());
      *slot = std::move(*value);
    }
    auto models = provider::fetch_provider_models(input);
    if (!models) return fail(CommandError(models.error()));
    return provider::ResponseJson(std::move(*models));
  });
  table.add_sync("save_provider_credentials", [](CommandContext& ctx) -> CommandOutput {
    auto input = ctx.required<CredentialsInput>("credentials");
    if (!input) return fail(input.error());
    auto saved = provider::save_provider_credentials(*input);
    if (!saved) return fail(CommandError(saved.error()));
    return CommandValue();
  });
  table.add_sync("clear_provider_credentials", [](CommandContext& ctx) -> CommandOutput {
    auto id = ctx.required<std::string>("providerId");
    if (!id) return fail(id.error());
    auto cleared = provider::clear_provider_credentials(*id);
    if (!cleared) return fail(CommandError(cleared.error()));
    return CommandValue();
  });
  table.add_async("validate_provider_credentials", [](CommandContext& ctx) -> CommandOutput {
    auto id = ctx.required<std::string>("providerId");
    if (!id) return fail(id.error());
    auto valid = provider::validate_provider_credentials(*id);
    if (!valid) return fail(CommandError(valid.error()));
    return *valid;
  });
  // Every problem of the check is part of the record, so this command has no error reply.
  table.add_async("get_apple_foundation_models_availability", [](CommandContext&) -> CommandOutput {
    return CommandValue(
        infra::apple_fm::to_json(infra::apple_fm::AppleFoundationModelsProvider().availability()));
  });
}

}  // namespace zentova::commands
