#include "desktop/cli_runtime/cli_settings.hpp"

#include "core/json/reader.hpp"
#include "core/log/logger.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/app_settings_repository.hpp"
#include "desktop/infrastructure/settings/credentials_vault.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"

namespace zentova::cli_runtime {
namespace {

using nlohmann::json;
using ReadError = tl::unexpected<std::string>;

constexpr const char* kAcpCommandKeys[] = {"acpCommand", "codexAcpCommand", "codex_acp_command"};

std::string type_error(const json& value, std::string_view expected) {
  return "invalid type: " + core::describe_unexpected(value) + ", expected " +
         std::string(expected);
}

// Each reader leaves the field alone when the key is missing.
struct Reader {
  const json& object;
  std::optional<std::string> error;

  const json* find(const char* key) {
    if (error) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
  }
  void fail(std::string text) {
    if (!error) error = std::move(text);
  }
  void text(const char* key, std::string& out) {
    if (const json* v = find(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        fail(type_error(*v, "a string"));
      }
    }
  }
  void optional_text(const char* key, std::optional<std::string>& out) {
    if (const json* v = find(key)) {
      if (v->is_null()) {
        out.reset();
      } else if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        fail(type_error(*v, "a string or null"));
      }
    }
  }
  void flag(const char* key, bool& out) {
    if (const json* v = find(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        fail(type_error(*v, "a boolean"));
      }
    }
  }
  void texts(const char* key, std::vector<std::string>& out) {
    const json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return fail(type_error(*v, "a sequence"));
    std::vector<std::string> items;
    for (const auto& item : *v) {
      if (!item.is_string()) return fail(type_error(item, "a string"));
      items.push_back(item.get<std::string>());
    }
    out = std::move(items);
  }
};

}  // namespace

void adopt_acp_command_alias(json& stored) {
  if (!stored.is_object() || stored.contains("acpCommand")) return;
  const bool camel = stored.contains("codexAcpCommand");
  const bool snake = stored.contains("codex_acp_command");
  if (camel == snake) return;  // none, or two of them: the read decides
  const char* alias = camel ? "codexAcpCommand" : "codex_acp_command";
  stored["acpCommand"] = stored[alias];
  stored.erase(alias);
}

Result<CliAppSettings, std::string> read_cli_app_settings(const json& object) {
  if (!object.is_object()) return ReadError(type_error(object, "struct CliAppSettings"));
  CliAppSettings s;
  Reader r{object, std::nullopt};
  r.text("modelProvider", s.model_provider);
  r.text("bedrockModelId", s.bedrock_model_id);
  r.text("anthropicModelId", s.anthropic_model_id);
  r.text("openaiModelId", s.openai_model_id);
  r.text("kimiModelId", s.kimi_model_id);
  if (const json* v = r.find("openaiCompatibleEndpoints")) {
    auto endpoints = app::provider_registration_service::read_openai_compatible_endpoints(*v);
    if (endpoints) {
      s.openai_compatible_endpoints = std::move(*endpoints);
    } else {
      r.fail(endpoints.error());
    }
  }
  r.optional_text("selectedOpenAiCompatibleEndpointId", s.selected_openai_compatible_endpoint_id);
  r.flag("showThinking", s.show_thinking);
  r.flag("streamContent", s.stream_content);
  r.optional_text("awsProfile", s.aws_profile);
  r.text("bedrockRegion", s.bedrock_region);
  r.optional_text("anthropicApiKey", s.anthropic_api_key);
  r.optional_text("openaiApiKey", s.openai_api_key);
  r.optional_text("kimiApiKey", s.kimi_api_key);
  r.optional_text("acpAgentPreset", s.acp_agent_preset);
  r.optional_text("acpAgentName", s.acp_agent_name);
  r.optional_text("acpModelId", s.acp_model_id);
  r.optional_text("acpThinkingEffort", s.acp_thinking_effort);
  r.optional_text("acpToolMode", s.acp_tool_mode);
  int acp_keys = 0;
  for (const char* key : kAcpCommandKeys) {
    if (object.contains(key)) {
      ++acp_keys;
      r.optional_text(key, s.acp_command);
    }
  }
  if (acp_keys > 1) r.fail("duplicate field `acpCommand`");
  r.optional_text("acpClaudeCodeExecutable", s.acp_claude_code_executable);
  r.texts("approvedTools", s.approved_tools);
  if (const json* v = r.find("shellApproval"); v && !v->is_null()) {
    auto rules = agent::command_approval_config_from_json(*v);
    if (rules) {
      s.shell_approval = std::move(*rules);
    } else {
      r.fail(rules.error());
    }
  }
  if (const json* v = r.find("toolApprovalMode")) {
    if (!v->is_string()) {
      r.fail(type_error(*v, "a string"));
    } else if (*v == "prompt") {
      s.tool_approval_mode = app::ToolApprovalRunMode::Prompt;
    } else if (*v == "yolo") {
      s.tool_approval_mode = app::ToolApprovalRunMode::Yolo;
    } else {
      r.fail("unknown variant `" + v->get<std::string>() + "`, expected `prompt` or `yolo`");
    }
  }
  r.flag("experimentalVirtualDisplay", s.experimental_virtual_display);
  r.flag("experimentalVirtualDisplayForce", s.experimental_virtual_display_force);
  r.flag("experimentalBrowserWebDriver", s.experimental_browser_web_driver);
  if (r.error) return ReadError(std::move(*r.error));
  return s;
}

namespace {

// The stored secrets of the vault; a key that is not stored stays absent (the providers then
// look at their environment variables).
void fill_keys_from_vault(CliAppSettings& settings) {
  infra::CredentialsVault vault;
  auto take = [](auto loaded) -> std::optional<std::string> {
    if (loaded && !loaded->empty()) return std::move(*loaded);
    return std::nullopt;
  };
  settings.anthropic_api_key = take(vault.load_anthropic_api_key());
  settings.openai_api_key = take(vault.load_openai_api_key());
  settings.kimi_api_key = take(vault.load_kimi_api_key());
}

}  // namespace

CliAppSettings load_settings_file() {
  json merged = infra::default_app_settings();
  if (auto stored = infra::AppSettingsRepository().load(); stored && *stored) {
    json value = std::move(**stored);
    adopt_acp_command_alias(value);
    infra::merge_json(merged, value);
  }
  CliAppSettings settings;
  if (auto read = read_cli_app_settings(merged)) {
    settings = std::move(*read);
  } else {
    core::Logger().record(
        "ERROR", "CLI settings: failed to parse merged app settings, falling back to defaults: " +
                     read.error());
    settings = read_cli_app_settings(infra::default_app_settings()).value_or(CliAppSettings{});
  }
  fill_keys_from_vault(settings);
  return settings;
}

std::string cli_settings_path() {
  return core::to_valid_utf8(infra::AppSettingsRepository().settings_path().string());
}

}  // namespace zentova::cli_runtime
