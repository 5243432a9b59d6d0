#include "desktop/infrastructure/internal_mcp/acp_bridge_image_provider.hpp"

#include <chrono>
#include <mutex>

#include "core/text/text.hpp"
#include "desktop/domain/provider_models/acp_commands.hpp"
#include "desktop/domain/provider_models/acp_presets.hpp"
#include "desktop/domain/provider_models/model_metadata.hpp"

namespace zentova::infra::internal_mcp {
namespace {

std::mutex& runner_mutex() {
  static std::mutex mutex;
  return mutex;
}

AcpPromptRunner& installed_runner() {
  static AcpPromptRunner runner = [](const AcpPromptRun&) -> Result<std::string, std::string> {
    return tl::unexpected(
        std::string("The ACP session runtime is not available yet in this build."));
  };
  return runner;
}

std::string launch_command_for(const AcpBridgeRuntimeContext& context) {
  const auto& command = context.options.command_line;
  if (command && !core::is_blank(*command)) return *command;
  const std::string& preset = context.preset_id;
  if (preset == "claude") return "claude-agent-acp";
  if (preset == "kiro") return "kiro-cli acp";
  if (preset == "opencode") return "opencode acp";
  if (preset == "generic") return "";
  return "codex-acp";
}

std::string session_key_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return "acp-bridge-image-analysis-" + std::to_string(nanos < 0 ? 0 : nanos);
}

}  // namespace

void set_acp_prompt_runner(AcpPromptRunner runner) {
  std::lock_guard lock(runner_mutex());
  installed_runner() = std::move(runner);
}

domain::ModelInfo acp_bridge_image_model_info(std::string_view model_id, bool supports_vision) {
  const std::string normalized = domain::normalize_acp_model_id(model_id);
  domain::ModelInfo model(normalized, normalized);
  model.description = "ACP bridge image-analysis model";
  model.context_window = domain::infer_model_context_window(normalized).value_or(128000);
  model.supports_vision = supports_vision;
  return model;
}

domain::ProviderId AcpBridgeImageProvider::provider_id() const { return domain::ProviderId::acp(); }

domain::ProviderInfo AcpBridgeImageProvider::provider_info() const {
  domain::ProviderInfo info("acp-bridge", "ACP Bridge", "Bridge runtime image-analysis provider");
  info.models = {model_};
  info.requires_credentials = false;
  info.is_configured = true;
  return info;
}

Result<app::ChatResponse, std::string> AcpBridgeImageProvider::chat(
    const std::string& model_id, std::vector<domain::ChatMessage> messages,
    const app::ChatConfig& config, app::ChatEventHandler*, const core::CancellationToken&) {
  const std::string requested = domain::normalize_acp_model_id(model_id);
  if (requested != model_.id) {
    return tl::unexpected("ACP bridge image provider was asked to use model '" + requested +
                          "' but only '" + model_.id + "' is available");
  }
  auto last_user = messages.end();
  for (auto it = messages.begin(); it != messages.end(); ++it) {
    if (it->role == domain::ChatRole::User) last_user = it;
  }
  if (last_user == messages.end()) {
    return tl::unexpected(std::string("ACP bridge image analysis requires a user message"));
  }
  AcpPromptRun run;
  run.preset_id = context_.preset_id;
  run.launch_command = launch_command_for(context_);
  run.model_id = model_.id;
  run.options = context_.options;
  run.session_key = session_key_now();
  run.agent_name = config.agent_name
                       ? *config.agent_name
                       : std::string(domain::default_acp_agent_name_for_command_line(
                             context_.options.command_line
                                 ? std::optional<std::string_view>(*context_.options.command_line)
                                 : std::nullopt));
  run.prompt = last_user->content;
  run.images = last_user->images.value_or(std::vector<domain::ImageData>{});
  run.prior_messages.assign(messages.begin(), last_user);
  run.system_prompt = config.system_prompt;
  run.working_dir = config.working_dir;

  AcpPromptRunner runner;
  {
    std::lock_guard lock(runner_mutex());
    runner = installed_runner();
  }
  auto reply = runner(run);
  if (!reply) return tl::unexpected("ACP bridge image analysis failed: " + reply.error());
  std::string text = core::trim(*reply);
  if (text.empty()) {
    return tl::unexpected(std::string("ACP bridge image analysis returned an empty response"));
  }
  app::ChatResponse response;
  response.content = std::move(text);
  return response;
}

}  // namespace zentova::infra::internal_mcp
