#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_provider.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "core/http/outbound/outbound_api.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/providers/openai_wire/openai_wire.hpp"
#include "desktop/infrastructure/providers/provider_http.hpp"
#include "desktop/infrastructure/providers/sse_line_buffer.hpp"
#include "desktop/infrastructure/providers/tool_schema.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/json_tool_adapter.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_reply.hpp"
#include "desktop/infrastructure/providers_compat/openai_compatible/openai_compatible_stream.hpp"

namespace zentova::infra::openai_compatible {

using nlohmann::json;
namespace outbound = core::outbound_api;

namespace {

bool is_local_server_endpoint(std::string_view endpoint_id) {
  return endpoint_id == "vllm" || endpoint_id == "llama.cpp" || endpoint_id == "lm-studio";
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::size_t array_length(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_array() ? it->size() : 0;
}

}  // namespace

OpenAiCompatibleProvider::OpenAiCompatibleProvider(OpenAiCompatibleConfig config)
    : config_(std::move(config)) {}

app::ProviderId OpenAiCompatibleProvider::provider_id() const {
  return app::ProviderId::openai_compatible(config_.endpoint_id);
}

app::ProviderInfo OpenAiCompatibleProvider::provider_info() const {
  return app::ProviderInfo("openai-compatible:" + config_.endpoint_id, config_.endpoint_id,
                           "OpenAI-compatible API at " + config_.base_url)
      .with_models(available_models());
}

std::vector<app::ModelInfo> OpenAiCompatibleProvider::available_models() const {
  using app::ModelInfo;
  if (config_.model_id) return {ModelInfo(*config_.model_id, *config_.model_id)};
  const std::string& endpoint = config_.endpoint_id;
  if (endpoint == "vllm") {
    return {ModelInfo("local-model", "vLLM Model").with_description("The model served by vLLM")};
  }
  if (endpoint == "llama.cpp") {
    return {ModelInfo("local-model", "Loaded Model")
                .with_description("The model currently loaded in llama.cpp server")};
  }
  if (endpoint == "lm-studio") {
    return {ModelInfo("local-model", "LM Studio Model")
                .with_description("The model currently loaded in LM Studio")};
  }
  return {
      ModelInfo("llama3.2", "Llama 3.2").with_description("Meta's Llama 3.2 model"),
      ModelInfo("mistral", "Mistral").with_description("Mistral AI model"),
      ModelInfo("codellama", "Code Llama").with_description("Meta's Code Llama for programming"),
      ModelInfo("qwen2.5-coder", "Qwen 2.5 Coder").with_description("Alibaba's Qwen coding model"),
  };
}

bool OpenAiCompatibleProvider::should_use_json_tool_adapter(
    std::string_view requested_model_id) const {
  return openai_compatible::should_use_json_tool_adapter(config_.endpoint_id, config_.model_id,
                                                         requested_model_id);
}

std::string OpenAiCompatibleProvider::connect_error(std::string_view error) const {
  return fmt::format("Failed to connect to {} at {}: {}", config_.endpoint_id, config_.base_url,
                     error);
}

core::HttpRequest OpenAiCompatibleProvider::request(std::string method, std::string_view path,
                                                    std::string body) const {
  core::HttpRequest out;
  out.method = std::move(method);
  out.url = join_endpoint_url(config_.base_url, path);
  if (!body.empty()) out.headers.add("Content-Type", "application/json");
  if (config_.api_key) out.headers.add("Authorization", "Bearer " + *config_.api_key);
  out.body = std::move(body);
  if (config_.timeout_secs) {
    // Kept within what a millisecond count can hold.
    const auto seconds = std::min<std::uint64_t>(*config_.timeout_secs, 1'000'000'000ull);
    out.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(seconds) * 1000);
  }
  return out;
}

Result<app::ChatResponse, std::string> OpenAiCompatibleProvider::chat(
    const std::string& model_id, std::vector<app::ChatMessage> messages,
    const app::ChatConfig& config, app::ChatEventHandler* handler,
    const core::CancellationToken& cancel) {
  const std::string& endpoint = config_.endpoint_id;
  logger_.record("INFO", fmt::format("OpenAiCompatibleProvider [{}]: Sending to model {}", endpoint,
                                     model_id));
  const bool adapter = should_use_json_tool_adapter(model_id);
  const std::vector<json> tools = resolve_tools_json(config, logger_);
  std::vector<json> wire = openai_wire::to_value_messages(messages, config.system_prompt);
  if (adapter) insert_json_adapter_messages(wire, tools, config.system_prompt.has_value());

  std::string model = model_id;
  if (model.empty() && is_local_server_endpoint(endpoint)) model = "local-model";
  const bool stream = config.stream_content && !(adapter && !tools.empty());

  json body = json::object();
  body["model"] = model;
  body["messages"] = std::move(wire);
  body["temperature"] = static_cast<double>(config_.temperature);
  body["stream"] = stream;
  set_max_tokens_request_field(body, config_.use_max_completion_tokens, config_.max_tokens);
  if (config_.top_p) body["top_p"] = static_cast<double>(*config_.top_p);
  if (config_.reasoning_effort) {
    body["reasoning_effort"] = std::string(reasoning_effort_text(*config_.reasoning_effort));
  }
  if (config.chat_template_kwargs) {
    body["chat_template_kwargs"] = *config.chat_template_kwargs;
  } else if (config_.chat_template_kwargs) {
    body["chat_template_kwargs"] = *config_.chat_template_kwargs;
  }
  if (!adapter && !tools.empty()) {
    logger_.record("INFO", fmt::format("OpenAI-compatible tool schema adapter [{}]: "
                                       "generic_tools={} exported_tools={}",
                                       endpoint, tools.size(), tools.size()));
    body["tools"] = to_openai_format_iter(tools);
  }

  const std::string text = core::dump_json(body);
  std::string enable_thinking = "unset";
  bool has_kwargs = false;
  if (const auto kwargs = body.find("chat_template_kwargs");
      kwargs != body.end() && kwargs->is_object()) {
    has_kwargs = true;
    if (const auto flag = kwargs->find("enable_thinking");
        flag != kwargs->end() && flag->is_boolean()) {
      enable_thinking = bool_text(flag->get<bool>());
    }
  }
  logger_.record("INFO",
                 fmt::format("OpenAiCompatibleProvider [{}]: request shape stream={} messages={} "
                             "tools={} request_bytes={} chat_template_kwargs={} enable_thinking={}",
                             endpoint, bool_text(stream), array_length(body, "messages"),
                             array_length(body, "tools"), text.size(), bool_text(has_kwargs),
                             enable_thinking));

  if (stream) return send_streamed(text, config, handler, cancel);

  auto sent = outbound::send_http_with_retry(
      "OpenAI-compatible chat", "openai-compatible:" + endpoint + ":chat",
      outbound::OutboundRetryPolicy::model_request(),
      outbound::plain_attempt([&] { return request("POST", "/chat/completions", text); }, cancel),
      cancel);
  if (!sent) return fail("API request failed: " + connect_error(sent.error().message));
  if (!sent->is_success()) {
    return fail(fmt::format("API error ({}): {}", outbound::http_status_text(sent->status),
                            core::quote_http_body(sent->body)));
  }
  return read_whole_reply(*sent, adapter, tools, config, handler);
}

Result<app::ChatResponse, std::string> OpenAiCompatibleProvider::send_streamed(
    const std::string& body, const app::ChatConfig& config, app::ChatEventHandler* handler,
    const core::CancellationToken& cancel) const {
  StreamState state;
  state.show_thinking = config.show_thinking;
  state.handler = handler;
  SseLineBuffer lines;
  std::optional<std::string> stream_error;
  bool done = false;
  bool body_started = false;
  auto on_chunk = [&](std::string_view chunk) {
    body_started = true;
    lines.feed_each(chunk, [&](std::string line) {
      auto step = apply_stream_line(line, state);
      if (!step) {
        stream_error = std::move(step.error());
        return false;
      }
      if (*step == StreamStep::Done) done = true;
      return !done;
    });
    return !done && !stream_error;
  };
  auto sent = outbound::send_http_with_retry(
      "OpenAI-compatible chat", "openai-compatible:" + config_.endpoint_id + ":chat",
      outbound::OutboundRetryPolicy::model_request(),
      streaming_attempt([&] { return request("POST", "/chat/completions", body); }, on_chunk,
                        cancel),
      cancel);
  if (stream_error) return fail(std::move(*stream_error));
  if (!sent) {
    if (body_started) return fail("Stream read error: " + sent.error().message);
    return fail("API request failed: " + connect_error(sent.error().message));
  }
  if (!sent->is_success()) {
    return fail(fmt::format("API error ({}): {}", outbound::http_status_text(sent->status),
                            core::quote_http_body(sent->body)));
  }
  if (!done) {
    if (auto rest = lines.flush()) {
      auto step = apply_stream_line(*rest, state);
      if (!step) return fail(std::move(step.error()));
    }
  }
  return finalize_streaming_response(state);
}

Result<app::ChatResponse, std::string> OpenAiCompatibleProvider::read_whole_reply(
    const core::HttpResponse& response, bool adapter, const std::vector<json>& tools,
    const app::ChatConfig& config, app::ChatEventHandler* handler) const {
  auto reply = read_chat_completion_response(response.body);
  if (!reply) return fail("Failed to parse response: " + reply.error());
  if (reply->choices.empty()) return fail("No response choices");
  ReplyChoice& choice = reply->choices.front();
  std::optional<std::string> content = std::move(choice.message.content);
  const std::string& endpoint = config_.endpoint_id;
  if (adapter && content) {
    logger_.record("INFO", fmt::format("OpenAiCompatibleProvider [{}]: {}: {}", endpoint,
                                       "raw response", core::truncate_scalars(*content, 400)));
  }

  app::ChatResponse out;
  if (choice.message.tool_calls) {
    for (const auto& call : *choice.message.tool_calls) {
      out.tool_calls.push_back(openai_wire::to_tool_call(call));
    }
  }
  if (out.tool_calls.empty() && adapter && content) {
    auto parsed = parse_tool_calls_from_content(*content, tools);
    if (!parsed.empty()) {
      if (content_is_just_tool_call(*content)) content.reset();
      std::string names;
      for (const auto& call : parsed) {
        if (!names.empty()) names += ", ";
        names += "\"" + call.name + "\"";
      }
      logger_.record("INFO",
                     fmt::format("OpenAiCompatibleProvider [{}]: parsed JSON tool calls: [{}]",
                                 endpoint, names));
      out.tool_calls = std::move(parsed);
    }
  }
  if (content && !content->empty() && handler) {
    handler->on_event(app::chat_event::TextDelta{*content});
  }
  if (config.show_thinking && choice.message.reasoning_content) {
    std::string thinking = core::trim(*choice.message.reasoning_content);
    if (!thinking.empty()) {
      if (handler) handler->on_event(app::chat_event::ThinkingDelta{thinking});
      out.thinking = std::move(thinking);
    }
  }
  out.stop_reason = stop_reason_from_finish_reason(choice.finish_reason);
  if (reply->usage) out.usage = usage_from_reply(*reply->usage);
  out.content = std::move(content);
  out.needs_tool_results = !out.tool_calls.empty();
  return out;
}

}  // namespace zentova::infra::openai_compatible
