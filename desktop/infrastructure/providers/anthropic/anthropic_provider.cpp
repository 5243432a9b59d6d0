#include "desktop/infrastructure/providers/anthropic/anthropic_provider.hpp"

#include <cstdlib>

#include "core/http/base_url.hpp"
#include "desktop/infrastructure/providers/anthropic/anthropic_client.hpp"
#include "desktop/infrastructure/providers/provider_keys.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"

namespace zentova::infra::anthropic {

namespace {

constexpr const char* kNoKey =
    "Anthropic API key not configured. Set ANTHROPIC_API_KEY environment variable or configure in "
    "settings.";

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t sum = static_cast<std::uint64_t>(a) + b;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 0xFFFFFFFFull));
}

std::uint32_t limit_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFull));
}

app::ChatTokenUsage map_usage(const Usage& usage) {
  app::ChatTokenUsage out;
  out.input_tokens = usage.input_tokens;
  if (usage.cache_creation_input_tokens) {
    out.input_tokens =
        saturating_add(out.input_tokens, limit_u32(*usage.cache_creation_input_tokens));
  }
  if (usage.cache_read_input_tokens) out.cached_tokens = limit_u32(*usage.cache_read_input_tokens);
  out.output_tokens = usage.output_tokens;
  out.total_tokens = saturating_add(saturating_add(out.input_tokens, out.cached_tokens.value_or(0)),
                                    out.output_tokens);
  out.source = app::TokenUsageSource::Provider;
  return out;
}

domain::ModelInfo static_model(const char* id, const char* name, const char* description,
                               std::uint32_t window) {
  domain::ModelInfo model = domain::ModelInfo(id, name).with_description(description);
  model.context_window = window;
  model.supports_tools = true;
  model.supports_vision = true;
  return model;
}

}  // namespace

AnthropicProvider::AnthropicProvider(Options options) : options_(std::move(options)) {}

app::ProviderId AnthropicProvider::provider_id() const { return app::ProviderId::anthropic(); }

app::ProviderInfo AnthropicProvider::provider_info() const {
  app::ProviderInfo info =
      app::ProviderInfo("anthropic", "Anthropic", "Direct API access to Claude models")
          .with_models(available_models());
  info.requires_credentials = true;
  info.is_configured = get_api_key().has_value();
  return info;
}

std::vector<app::ModelInfo> AnthropicProvider::available_models() const {
  return {
      static_model("claude-opus-4-8", "Claude Opus 4.8", "Latest and most capable model", 1000000),
      static_model("claude-opus-4-7", "Claude Opus 4.7",
                   "Previous-generation Opus for complex work", 1000000),
      static_model("claude-sonnet-4-6", "Claude Sonnet 4.6",
                   "Best combination of speed and intelligence", 1000000),
      static_model("claude-opus-4-6", "Claude Opus 4.6", "Capable model for complex reasoning",
                   1000000),
      static_model("claude-opus-4-5-20251101", "Claude Opus 4.5",
                   "Most capable model for complex reasoning", 200000),
      static_model("claude-sonnet-4-5-20250929", "Claude Sonnet 4.5",
                   "Best for coding and complex agents", 200000),
      static_model("claude-haiku-4-5-20251001", "Claude Haiku 4.5", "Fast and efficient", 200000),
      static_model("claude-sonnet-4-20250514", "Claude Sonnet 4",
                   "Balanced speed and capability (deprecated upstream)", 200000),
  };
}

Result<std::string, std::string> AnthropicProvider::get_api_key() const {
  if (options_.api_key) return *options_.api_key;
  if (auto stored = provider_key_store()->load_anthropic_api_key()) return std::move(*stored);
  if (const char* env = std::getenv("ANTHROPIC_API_KEY")) return std::string(env);
  return fail(std::string(kNoKey));
}

std::string AnthropicProvider::base_url() const {
  return core::resolve_base_url(kDefaultAnthropicBaseUrl, options_.base_url, kAnthropicBaseUrlEnv);
}

Result<void, std::string> AnthropicProvider::validate_credentials(const core::CancellationToken&) {
  auto key = get_api_key();
  if (!key) return fail(std::move(key.error()));
  return {};
}

Result<app::ChatResponse, std::string> AnthropicProvider::chat(
    const std::string& model_id, std::vector<app::ChatMessage> messages,
    const app::ChatConfig& config, app::ChatEventHandler* handler,
    const core::CancellationToken& cancel) {
  auto key = get_api_key();
  if (!key) return fail(std::move(key.error()));
  const AnthropicClient client(std::move(*key), base_url());
  logger_.record("INFO", "AnthropicProvider: Sending to model " + model_id);

  const std::vector<nlohmann::json> generic = resolve_tools_json(config, logger_);
  const std::size_t composition = count_top_level_composition_schemas(generic);
  std::vector<nlohmann::json> tools = to_anthropic_format(generic);
  logger_.record("INFO",
                 "Anthropic tool schema adapter: generic_tools=" + std::to_string(generic.size()) +
                     " exported_tools=" + std::to_string(tools.size()) +
                     " sanitized_top_level_composition=" + std::to_string(composition));

  const bool streamed = config.stream_content && handler != nullptr;
  auto converted = client.convert_messages_off_executor(std::move(messages), cancel);
  if (!converted) return fail(std::move(converted.error()));

  MessagesRequest request;
  request.model = model_id;
  request.max_tokens = max_tokens_for_model(model_id);
  request.system = config.system_prompt;
  request.messages = std::move(*converted);
  request.tools = std::move(tools);
  if (streamed) request.stream = true;

  app::ChatResponse response;
  Usage usage;
  if (streamed) {
    StreamSink sink;
    sink.handler = handler;
    auto reply = client.send_message_streaming(request, sink, cancel);
    if (!reply) return fail(std::move(reply.error()));
    response.tool_calls = response_tool_calls(*reply);
    if (!sink.full_text.empty()) response.content = std::move(sink.full_text);
    response.stop_reason = sink.stop_reason;
    usage = reply->usage;
  } else {
    auto reply = client.send_message(request, cancel);
    if (!reply) return fail(std::move(reply.error()));
    std::string text = response_text(*reply);
    response.tool_calls = response_tool_calls(*reply);
    if (!text.empty()) response.content = std::move(text);
    if (reply->stop_reason) response.stop_reason = map_anthropic_stop_reason(*reply->stop_reason);
    usage = reply->usage;
  }
  response.usage = map_usage(usage);
  response.needs_tool_results = !response.tool_calls.empty();

  if (handler) {
    if (!streamed && response.content) {
      handler->on_event(app::chat_event::TextDelta{*response.content});
    }
    handler->on_event(app::chat_event::Complete{response});
  }
  return response;
}

Result<std::vector<app::ModelInfo>, std::string> AnthropicProvider::fetch_models(
    const core::CancellationToken& cancel) {
  auto key = get_api_key();
  if (!key) return fail(std::move(key.error()));
  const AnthropicClient client(std::move(*key), base_url());
  logger_.record("INFO", "AnthropicProvider: Fetching models from API");
  auto data = client.list_models(cancel);
  if (!data) return fail(std::move(data.error()));
  auto models = map_model_list(*data);
  logger_.record("INFO",
                 "AnthropicProvider: Found " + std::to_string(models.size()) + " models from API");
  return models;
}

}  // namespace zentova::infra::anthropic
