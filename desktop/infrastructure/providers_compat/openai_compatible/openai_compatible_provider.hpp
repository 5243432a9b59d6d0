#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/http_client.hpp"
#include "core/log/logger.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_config.hpp"

namespace zentova::infra::openai_compatible {

// The chat provider for one server that speaks the OpenAI chat-completions protocol (local
// runtimes, LM Studio, llama.cpp, vLLM, user endpoints, extension-declared providers).
// Immutable after construction; calls may run concurrently.
class OpenAiCompatibleProvider : public app::ChatProvider {
 public:
  explicit OpenAiCompatibleProvider(OpenAiCompatibleConfig config);

  app::ProviderId provider_id() const override;
  app::ProviderInfo provider_info() const override;
  std::vector<app::ModelInfo> available_models() const override;
  // Checks that the endpoint answers before it is registered; local servers also pass the
  // chat-mode check once per base URL and process.
  Result<void, std::string> validate_credentials(const core::CancellationToken& cancel) override;
  Result<app::ChatResponse, std::string> chat(const std::string& model_id,
                                              std::vector<app::ChatMessage> messages,
                                              const app::ChatConfig& config,
                                              app::ChatEventHandler* handler,
                                              const core::CancellationToken& cancel) override;
  // The server's "/models" list in its order; no fallback to available_models().
  Result<std::vector<app::ModelInfo>, std::string> fetch_models(
      const core::CancellationToken& cancel) override;
  using app::ChatProvider::chat;
  using app::ChatProvider::fetch_models;
  using app::ChatProvider::validate_credentials;

  // Asks the server to answer "OK" in chat mode; only hard failures fail it.
  Result<void, std::string> chat_mode_sanity_check(const core::CancellationToken& cancel) const;

  bool should_use_json_tool_adapter(std::string_view requested_model_id) const;

  const OpenAiCompatibleConfig& config() const { return config_; }

 private:
  // "Failed to connect to <endpoint> at <base URL>: <error>".
  std::string connect_error(std::string_view error) const;
  core::HttpRequest request(std::string method, std::string_view path, std::string body) const;
  // GET /models, each attempt bounded so a whole listing ends within about a minute.
  core::HttpRequest models_request() const;
  Result<app::ChatResponse, std::string> read_whole_reply(const core::HttpResponse& response,
                                                          bool adapter,
                                                          const std::vector<nlohmann::json>& tools,
                                                          const app::ChatConfig& config,
                                                          app::ChatEventHandler* handler) const;
  Result<app::ChatResponse, std::string> send_streamed(const std::string& body,
                                                       const app::ChatConfig& config,
                                                       app::ChatEventHandler* handler,
                                                       const core::CancellationToken& cancel) const;

  OpenAiCompatibleConfig config_;
  core::Logger logger_;
};

// One "/models" entry as the server lists it.
struct ModelData {
  std::string id;
  std::string owned_by;
  std::optional<std::uint32_t> context_length;
  std::optional<bool> supports_image_in;
  std::optional<bool> supports_reasoning;
};

// Reads a "/models" body: {"data": [ModelData...]}; other keys skipped.
Result<std::vector<ModelData>, std::string> read_models_response(std::string_view body);
std::vector<app::ModelInfo> models_from_response(const std::vector<ModelData>& models);

// The base URLs that passed the chat-mode check in this process.
bool chat_mode_ok_contains(const std::string& base_url);

}  // namespace zentova::infra::openai_compatible
