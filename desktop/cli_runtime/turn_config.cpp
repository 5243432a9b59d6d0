#include "desktop/cli_runtime/turn_config.hpp"

#include "core/text/text.hpp"

namespace zentova::cli_runtime {
namespace {

namespace prs = app::provider_registration_service;

constexpr std::string_view kCompatible = "openai-compatible";
constexpr std::string_view kCompatiblePrefix = "openai-compatible:";

const OpenAiCompatibleEndpointConfig* selected_or_first(const CliAppSettings& settings) {
  const auto& list = settings.openai_compatible_endpoints;
  if (settings.selected_openai_compatible_endpoint_id) {
    const std::string id = core::trim(*settings.selected_openai_compatible_endpoint_id);
    if (!id.empty()) {
      for (const auto& endpoint : list) {
        if (endpoint_matches_cli_key(endpoint, id)) return &endpoint;
      }
    }
  }
  return list.empty() ? nullptr : &list.front();
}

bool is_local_runtime(const OpenAiCompatibleEndpointConfig* endpoint) {
  return endpoint != nullptr && prs::is_local_inference_endpoint(*endpoint);
}

}  // namespace

bool endpoint_matches_cli_key(const OpenAiCompatibleEndpointConfig& endpoint,
                              std::string_view key) {
  return core::ascii_iequals(key, endpoint.id) || core::ascii_iequals(key, endpoint.name);
}

const OpenAiCompatibleEndpointConfig* cli_openai_compatible_endpoint_for_args(
    const CliAppSettings& settings, const CliTurnArgs& args) {
  if (args.openai_compatible_endpoint) return &*args.openai_compatible_endpoint;
  const std::string p = core::trim(args.provider ? *args.provider : settings.model_provider);
  if (core::ascii_iequals(p, kCompatible)) return selected_or_first(settings);
  if (!core::ascii_istarts_with(p, kCompatiblePrefix)) return nullptr;
  if (p.starts_with(kCompatiblePrefix)) {
    const std::string key = core::trim(std::string_view(p).substr(kCompatiblePrefix.size()));
    if (!key.empty()) {
      for (const auto& endpoint : settings.openai_compatible_endpoints) {
        if (endpoint_matches_cli_key(endpoint, key)) return &endpoint;
      }
    }
  }
  return selected_or_first(settings);
}

ProviderRegistrationRequest build_cli_provider_registration_request(
    const CliAppSettings& settings, const CliTurnArgs& args, const std::string& provider_id) {
  ProviderRegistrationRequest request;
  request.provider_id = provider_id;
  request.openai_compatible_endpoints = settings.openai_compatible_endpoints;
  request.model_defaults.bedrock = settings.bedrock_model_id;
  request.model_defaults.anthropic = settings.anthropic_model_id;
  request.model_defaults.openai = settings.openai_model_id;
  request.model_defaults.kimi = settings.kimi_model_id;
  request.model_defaults.openai_compatible = "llama3.2";
  request.model_id = args.model;
  request.aws_profile = settings.aws_profile;
  request.bedrock_region = settings.bedrock_region;
  request.anthropic_api_key = settings.anthropic_api_key;
  request.openai_api_key = settings.openai_api_key;
  request.kimi_api_key = settings.kimi_api_key;
  request.openai_compatible_endpoint = args.openai_compatible_endpoint;
  request.selected_openai_compatible_endpoint_id = settings.selected_openai_compatible_endpoint_id;
  request.validate_openai_compatible_endpoint =
      !is_local_runtime(cli_openai_compatible_endpoint_for_args(settings, args));
  return request;
}

app::ChatConfig build_chat_config(const CliAppSettings& settings, const CliTurnArgs& args) {
  const bool local = is_local_runtime(cli_openai_compatible_endpoint_for_args(settings, args));
  app::ChatConfig config;
  if (args.allowed_tools) {
    config.allowed_tools = args.allowed_tools;
  } else if (local) {
    config.allowed_tools = std::vector<std::string>{};
  }
  const bool tools_listed = args.allowed_tools && !args.allowed_tools->empty();
  auto add_approved = [&](const std::vector<std::string>& names) {
    for (const auto& raw : names) {
      std::string name = core::trim(raw);
      if (name.empty()) continue;
      if (std::find(config.approved_tools.begin(), config.approved_tools.end(), name) !=
          config.approved_tools.end()) {
        continue;
      }
      config.approved_tools.push_back(std::move(name));
    }
  };
  add_approved(settings.approved_tools);
  add_approved(args.approved_tools);
  config.working_dir = args.cwd;
  config.shell_approval = settings.shell_approval;
  config.tool_approval_run_mode = settings.tool_approval_mode;
  config.agent_name = args.agent_name;
  config.agent_system_prompt = args.agent_instructions;
  config.allowed_mcp_servers = args.allowed_mcp_servers;
  config.show_thinking = local ? false : settings.show_thinking;
  config.stream_content = settings.stream_content && !args.no_stream;
  if (local) {
    std::string prompt = "You are " + args.agent_name.value_or("Zentova") +
                         ", a concise local assistant. Answer directly and keep responses brief "
                         "unless the user asks for detail.";
    if (tools_listed) {
      prompt +=
          "\nStructured tools are available in this request. Use tool results as the source of "
          "truth, and do not claim live access beyond the listed tools.";
      if (args.cwd && !core::is_blank(*args.cwd)) prompt += "\nWorking directory: " + *args.cwd;
    } else {
      prompt +=
          "\nManaged local inference runs without tools by default. Do not claim to access "
          "files, memory, apps, the web, or live external state unless the user provides that "
          "information in the chat.";
    }
    if (args.agent_instructions) prompt += "\n\n## Agent Instructions\n" + *args.agent_instructions;
    config.system_prompt = std::move(prompt);
    config.chat_template_kwargs = nlohmann::json{{"enable_thinking", false}};
  }
  return config;
}

}  // namespace zentova::cli_runtime
