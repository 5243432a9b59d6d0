#include "desktop/infrastructure/providers/openai/openai_provider.hpp"

#include <cstdlib>

#include "core/http/base_url.hpp"
#include "core/json/json.hpp"
#include "desktop/domain/provider_models/model_metadata.hpp"
#include "desktop/infrastructure/providers/openai/openai_client.hpp"
#include "desktop/infrastructure/providers/provider_http.hpp"
#include "desktop/infrastructure/providers/provider_keys.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"

namespace zentova::infra::openai {

namespace {

using Json = nlohmann::json;

constexpr const char* kNoKey =
    "OpenAI API key not configured. Set OPENAI_API_KEY environment variable, save in settings, or "
    "provide api_key in config.";
constexpr std::size_t kMaxExportedTools = 128;

domain::ModelInfo static_model(const char* id, const char* name, const char* description,
                               std::uint32_t window, bool vision) {
  domain::ModelInfo model = domain::ModelInfo(id, name).with_description(description);
  model.context_window = window;
  model.supports_vision = vision;
  return model;
}

std::optional<std::string> known_display_name(const std::string& id) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"o1", "O1"},
      {"o3", "O3"},
      {"gpt-4o", "GPT-4o"},
      {"o1-pro", "O1 Pro"},
      {"o3-mini", "O3 Mini"},
      {"gpt-4o-mini", "GPT-4o Mini"},
      {"gpt-4-turbo", "GPT-4 Turbo"},
      {"chatgpt-4o-latest", "ChatGPT-4o Latest"}};
  for (const auto& [known, name] : kNames) {
    if (id == known) return std::string(name);
  }
  return std::nullopt;
}

}  // namespace

OpenAiProvider::OpenAiProvider(Options options) : options_(std::move(options)) {}

OpenAiProvider OpenAiProvider::with_api_key(std::string key) {
  Options options;
  options.api_key = std::move(key);
  return OpenAiProvider(std::move(options));
}

app::ProviderId OpenAiProvider::provider_id() const { return app::ProviderId::openai(); }

app::ProviderInfo OpenAiProvider::provider_info() const {
  return app::ProviderInfo("openai", "OpenAI", "OpenAI's GPT models via Chat Completions API")
      .with_models(available_models());
}

std::vector<app::ModelInfo> OpenAiProvider::available_models() const {
  return {
      static_model("o3", "O3", "Most capable reasoning model", 200000, false),
      static_model("o3-mini", "O3 Mini", "Fast reasoning model", 200000, false),
      static_model("o1", "O1", "Advanced reasoning model", 200000, false),
      static_model("o1-pro", "O1 Pro", "O1 with extended thinking", 200000, false),
      static_model("gpt-4o", "GPT-4o", "Most capable GPT-4 model with vision", 128000, true),
      static_model("gpt-4o-mini", "GPT-4o Mini", "Fast and affordable GPT-4 model", 128000, true),
      static_model("gpt-4-turbo", "GPT-4 Turbo", "GPT-4 Turbo with vision capabilities", 128000,
                   true),
  };
}

Result<std::string, std::string> OpenAiProvider::get_api_key() const {
  if (options_.api_key && !options_.api_key->empty()) return *options_.api_key;
  if (auto stored = provider_key_store()->load_openai_api_key(); stored && !stored->empty()) {
    return std::move(*stored);
  }
  if (const char* env = std::getenv("OPENAI_API_KEY")) return std::string(env);
  return fail(std::string(kNoKey));
}

std::string OpenAiProvider::base_url() const {
  return core::resolve_base_url(kDefaultOpenAiBaseUrl, options_.base_url, kOpenAiBaseUrlEnv);
}

Result<void, std::string> OpenAiProvider::validate_credentials(const core::CancellationToken&) {
  auto key = get_api_key();
  if (!key) return fail(std::move(key.error()));
  return {};
}

Result<app::ChatResponse, std::string> OpenAiProvider::chat(const std::string& model_id,
                                                            std::vector<app::ChatMessage> messages,
                                                            const app::ChatConfig& config,
                                                            app::ChatEventHandler* handler,
                                                            const core::CancellationToken& cancel) {
  auto key = get_api_key();
  if (!key) return fail(std::move(key.error()));
  const OpenAiClient client(std::move(*key), base_url());
  logger_.record("INFO", "OpenAiProvider: Sending to model " + model_id);

  const std::vector<Json> generic = resolve_tools_json(config, logger_);
  const std::size_t exported_count = std::min(generic.size(), kMaxExportedTools);
  const std::vector<Json> tools =
      to_openai_format_iter(std::span<const Json>(generic.data(), exported_count));
  if (tools.size() < generic.size()) {
    logger_.record("WARN", "OpenAI tool schema adapter capped exported tools from " +
                               std::to_string(generic.size()) + " to " +
                               std::to_string(tools.size()) + " for Chat Completions API limit");
  }
  logger_.record("INFO",
                 "OpenAI tool schema adapter: generic_tools=" + std::to_string(generic.size()) +
                     " exported_tools=" + std::to_string(tools.size()));

  if (config.system_prompt) {
    app::ChatMessage system;
    system.role = app::ChatRole::System;
    system.content = *config.system_prompt;
    messages.insert(messages.begin(), std::move(system));
  }
  const auto wire_messages = openai_wire::to_openai_messages(messages);

  if (config.stream_content) {
    const Json body = OpenAiClient::chat_body(model_id, wire_messages, tools, true);
    logger_.record("INFO", "OpenAI streaming request to model " + model_id + ": " +
                               std::to_string(body["messages"].size()) + " messages");
    OpenAiStreamAccumulator accumulator;
    StreamLineReader reader([&](std::string_view line) -> Result<bool, std::string> {
      auto step = apply_stream_line(line, accumulator, handler, logger_);
      if (!step) return fail(std::move(step.error()));
      return *step == StreamStep::Stop;
    });
    auto sent = client.post_chat_streaming(body, reader.chunk_callback(), cancel);
    if (reader.line_error()) return fail(*reader.line_error());
    if (!sent) {
      if (reader.body_started()) return fail("Stream read error: " + sent.error());
      logger_.record("ERROR", "OpenAI streaming request failed: " + sent.error());
      return fail("OpenAI request failed: " + sent.error());
    }
    if (!sent->is_success()) return fail(openai_error_text(sent->status, sent->body));
    if (auto finished = reader.finish(); !finished) return fail(std::move(finished.error()));
    return finalize_streaming_response(accumulator, handler);
  }

  const Json body = OpenAiClient::chat_body(model_id, wire_messages, tools, false);
  auto sent = client.post_chat(body, cancel);
  if (!sent) {
    logger_.record("ERROR", "OpenAI request failed: " + sent.error());
    return fail("OpenAI request failed: " + sent.error());
  }
  if (!sent->is_success()) return fail(openai_error_text(sent->status, sent->body));
  auto reply = openai_wire::read_openai_response(sent->body);
  if (!reply) return fail("Failed to parse OpenAI response: " + reply.error());

  app::ChatResponse response;
  std::optional<std::string> finish_reason;
  if (!reply->choices.empty()) {
    auto& choice = reply->choices.front();
    response.content = std::move(choice.message.content);
    if (choice.message.tool_calls) {
      for (const auto& call : *choice.message.tool_calls) {
        response.tool_calls.push_back(openai_wire::to_tool_call(call));
      }
    }
    finish_reason = choice.finish_reason;
  }
  if (handler) {
    if (response.content) handler->on_event(app::chat_event::TextDelta{*response.content});
    for (const auto& call : response.tool_calls) {
      handler->on_event(
          app::chat_event::ToolStart{call.id, call.name, call.input, response.content});
    }
  }
  if (reply->usage) response.usage = map_openai_usage(*reply->usage);
  response.needs_tool_results = !response.tool_calls.empty();
  response.stop_reason = map_finish_reason(finish_reason);
  return response;
}

Result<std::vector<app::ModelInfo>, std::string> OpenAiProvider::fetch_models(
    const core::CancellationToken& cancel) {
  auto key = get_api_key();
  if (!key) return fail(std::move(key.error()));
  logger_.record("INFO", "OpenAiProvider: Fetching models from API");
  const OpenAiClient client(std::move(*key), base_url());
  auto sent = client.get_models(cancel);
  if (!sent) return fail("Failed to fetch OpenAI models: " + sent.error());
  auto body = core::parse_json(sent->body, core::JsonMode::Value);
  if (!body) return fail("Failed to parse OpenAI models response: " + body.error());
  auto data = body->is_object() ? body->find("data") : body->end();
  if (!body->is_object() || data == body->end() || !data->is_array()) {
    return fail(std::string("Invalid models response"));
  }
  std::vector<app::ModelInfo> models;
  for (const auto& entry : *data) {
    if (!entry.is_object()) continue;
    auto id_it = entry.find("id");
    if (id_it == entry.end() || !id_it->is_string()) continue;
    const std::string id = id_it->get<std::string>();
    if (!is_openai_chat_completions_model_id(id)) continue;
    app::ModelInfo model(id, known_display_name(id).value_or(format_model_name(id)));
    model.context_window = domain::infer_model_context_window(id);
    model.supports_tools = true;
    model.supports_vision = id.starts_with("gpt-4");
    models.push_back(std::move(model));
  }
  return models;
}

}  // namespace zentova::infra::openai
