#include "desktop/infrastructure/providers/openai/openai_client.hpp"

#include <algorithm>
#include <chrono>

#include "core/http/outbound/outbound_api.hpp"
#include "core/json/json.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/providers/provider_http.hpp"

namespace zentova::infra::openai {

namespace {

using Json = nlohmann::json;
namespace outbound = core::outbound_api;

constexpr auto kRequestTimeout = std::chrono::seconds(300);

std::uint32_t non_negative(std::int64_t value) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, 0xFFFFFFFFll));
}

}  // namespace

OpenAiClient::OpenAiClient(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}

Json OpenAiClient::chat_body(const std::string& model_id,
                             const std::vector<openai_wire::OpenAiMessage>& messages,
                             const std::vector<Json>& tools, bool stream) {
  Json body = Json::object();
  body["model"] = model_id;
  Json list = Json::array();
  for (const auto& message : messages) list.push_back(openai_wire::to_json(message));
  body["messages"] = std::move(list);
  if (stream) body["stream"] = true;
  if (!tools.empty()) {
    body["tools"] = tools;
    body["tool_choice"] = "auto";
  }
  return body;
}

core::HttpRequest OpenAiClient::request(const std::string& method, const std::string& path,
                                        std::string body) const {
  core::HttpRequest request;
  request.method = method;
  request.url = base_url_ + path;
  request.headers.add("Authorization", "Bearer " + api_key_);
  if (!body.empty()) request.headers.add("Content-Type", "application/json");
  request.body = std::move(body);
  request.timeout = kRequestTimeout;
  return request;
}

Result<core::HttpResponse, std::string> OpenAiClient::post_chat(
    const Json& body, const core::CancellationToken& cancel) const {
  const std::string text = core::dump_json(body);
  auto sent = outbound::send_http_with_retry(
      "OpenAI chat completions", "openai:chat", outbound::OutboundRetryPolicy::model_request(),
      outbound::plain_attempt([&] { return request("POST", "/v1/chat/completions", text); },
                              cancel),
      cancel);
  if (!sent) return fail(std::move(sent.error().message));
  return std::move(*sent);
}

Result<core::HttpResponse, std::string> OpenAiClient::post_chat_streaming(
    const Json& body, const core::HttpChunkCallback& on_chunk,
    const core::CancellationToken& cancel) const {
  const std::string text = core::dump_json(body);
  auto sent = outbound::send_http_with_retry(
      "OpenAI streaming chat completions", "openai:streaming-chat",
      outbound::OutboundRetryPolicy::model_request(),
      streaming_attempt([&] { return request("POST", "/v1/chat/completions", text); }, on_chunk,
                        cancel),
      cancel);
  if (!sent) return fail(std::move(sent.error().message));
  return std::move(*sent);
}

Result<core::HttpResponse, std::string> OpenAiClient::get_models(
    const core::CancellationToken& cancel) const {
  auto sent = outbound::call_http_with_retry(
      "OpenAI list models", "openai:models", outbound::OutboundRetryPolicy::read(),
      [&] {
        auto listing = request("GET", "/v1/models", {});
        listing.timeout = core::kHttpListingAttemptTimeout;
        return outbound::send_checked(listing, cancel);
      },
      cancel);
  if (!sent) return fail(sent.error().to_string());
  return std::move(*sent);
}

std::string openai_error_text(int status, const std::string& body) {
  if (auto error = openai_wire::read_openai_error_response(body)) {
    return "OpenAI API error (" + error->error.type + "): " + error->error.message;
  }
  return "OpenAI API error (status " + outbound::http_status_text(status) +
         "): " + core::quote_http_body(body);
}

std::optional<app::StopReason> map_finish_reason(const std::optional<std::string>& reason) {
  if (!reason) return std::nullopt;
  if (*reason == "stop") return app::StopReason::EndTurn;
  if (*reason == "length") return app::StopReason::MaxTokens;
  if (*reason == "tool_calls") return app::StopReason::ToolUse;
  if (*reason == "content_filter") return app::StopReason::ContentFilter;
  return std::nullopt;
}

Result<StreamStep, std::string> apply_stream_line(std::string_view line,
                                                  OpenAiStreamAccumulator& accumulator,
                                                  app::ChatEventHandler* handler,
                                                  const core::Logger& logger) {
  if (line.size() < 5 || !line.starts_with("data:")) return StreamStep::Continue;
  std::string_view rest = line.substr(5);
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  if (rest == "[DONE]") return StreamStep::Stop;
  auto chunk = openai_wire::read_stream_chunk(rest);
  if (!chunk) return fail("Failed to parse chunk: " + chunk.error());
  for (auto& choice : chunk->choices) {
    if (choice.finish_reason) accumulator.finish_reason = choice.finish_reason;
    if (choice.delta.content) {
      accumulator.text += *choice.delta.content;
      if (handler) handler->on_event(app::chat_event::TextDelta{*choice.delta.content});
    }
    if (!choice.delta.tool_calls) continue;
    for (const auto& fragment : *choice.delta.tool_calls) {
      const std::uint64_t index = fragment.index;
      auto& calls = accumulator.tool_calls;
      if (index > calls.size()) {
        logger.record("WARN", "OpenAiProvider: non-contiguous tool call index " +
                                  std::to_string(index) + " (have " + std::to_string(calls.size()) +
                                  " so far); default-filling gap");
      }
      // A hostile stream could name an enormous index; no real reply has that many calls.
      if (index >= 4096)
        return fail("Failed to parse chunk: tool call index " + std::to_string(index) +
                    " out of range");
      while (calls.size() <= index) calls.emplace_back();
      calls[index].apply_delta(fragment);
    }
  }
  return StreamStep::Continue;
}

app::ChatResponse finalize_streaming_response(const OpenAiStreamAccumulator& accumulator,
                                              app::ChatEventHandler* handler) {
  app::ChatResponse response;
  response.tool_calls = openai_wire::finished_tool_calls(accumulator.tool_calls);
  if (!accumulator.text.empty()) response.content = accumulator.text;
  if (handler) {
    for (const auto& call : response.tool_calls) {
      handler->on_event(
          app::chat_event::ToolStart{call.id, call.name, call.input, response.content});
    }
  }
  response.needs_tool_results = !response.tool_calls.empty();
  response.stop_reason = map_finish_reason(accumulator.finish_reason);
  return response;
}

app::ChatTokenUsage map_openai_usage(const openai_wire::OpenAiUsage& usage) {
  app::ChatTokenUsage out;
  const std::uint32_t prompt = non_negative(usage.prompt_tokens);
  if (usage.cached_tokens) {
    const std::uint32_t cached = non_negative(*usage.cached_tokens);
    out.cached_tokens = cached;
    out.input_tokens = prompt > cached ? prompt - cached : 0;
  } else {
    out.input_tokens = prompt;
  }
  out.output_tokens = non_negative(usage.completion_tokens);
  out.total_tokens = non_negative(usage.total_tokens);
  out.source = app::TokenUsageSource::Provider;
  return out;
}

bool is_openai_chat_completions_model_id(std::string_view model_id) {
  const std::string id = core::ascii_lower(core::trim_view(model_id));
  if (id.empty()) return false;
  for (std::string_view word : {"audio", "realtime", "transcribe", "tts", "search", "embedding",
                                "image", "moderation", "codex"}) {
    if (id.find(word) != std::string::npos) return false;
  }
  if (id.size() >= 6) {
    if (id.starts_with("gpt-5.")) return false;
    if (id.starts_with("gpt-4")) return true;
    if (id.starts_with("gpt-5-")) return true;
    if (id.size() >= 13 && id.starts_with("gpt-3.5-turbo")) return true;
  } else {
    if (id.size() == 1) return false;
    if (id.size() == 5 && (id == "gpt-4" || id == "gpt-5")) return true;
  }
  if (id.starts_with("o1") || id.starts_with("o3") || id.starts_with("o4")) return true;
  if (id.size() < 7) return false;
  return id.starts_with("chatgpt");
}

std::string format_model_name(std::string_view model_id) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = model_id.find('-', start);
    std::string part(model_id.substr(start, dash == std::string_view::npos ? dash : dash - start));
    const bool numeric =
        std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!part.empty() && !numeric) {
      // Upper-cases the first character when it is a letter; others stay as they are.
      std::string first = core::ascii_upper(part.substr(0, 1));
      part.replace(0, 1, first);
    }
    if (start != 0) out += ' ';
    out += part;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return out;
}

}  // namespace zentova::infra::openai
