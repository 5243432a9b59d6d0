#include "desktop/infrastructure/providers/anthropic/anthropic_client.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/http/outbound/outbound_api.hpp"
#include "core/json/json.hpp"
#include "core/log/logger.hpp"
#include "core/runtime/runtime.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/providers/image_recompress.hpp"
#include "desktop/infrastructure/providers/provider_http.hpp"
#include "modules/agent-core/src/agent/loop_support.hpp"

namespace zentova::infra::anthropic {

namespace {

using Json = nlohmann::json;
using domain::ChatMessage;
using domain::ChatRole;
using domain::ImageData;
namespace outbound = core::outbound_api;

constexpr const char* kImageOmitted = "[Image omitted: too large after compression]";
constexpr auto kRequestTimeout = std::chrono::seconds(300);

Json text_block(std::string text) { return Json{{"type", "text"}, {"text", std::move(text)}}; }

Json image_block(const ImageData& image) {
  return Json{
      {"type", "image"},
      {"source", {{"type", "base64"}, {"media_type", image.media_type}, {"data", image.data}}}};
}

std::size_t decoded_size(std::string_view base64) {
  auto decoded = core::base64_decode(base64);
  return decoded ? decoded->size() : 0;
}

// A tool result whose content is a screenshot object: the caption and the image, or the
// caption alone when the image is still too large. Nothing when the object gives no image.
std::optional<Json> screenshot_content(const Json& object) {
  auto image = agent::read_screenshot_image_data(object);
  if (!image) return std::nullopt;
  std::string media_type = std::move(image->media_type);
  std::string data = std::move(image->data);
  std::uint64_t reported_kb = 0;
  if (auto it = object.find("size_kb"); it != object.end() && it->is_number_integer()) {
    if (it->is_number_unsigned() || it->get<std::int64_t>() >= 0) {
      reported_kb = it->get<std::uint64_t>();
    }
  }
  std::string region = "full";
  if (auto it = object.find("region"); it != object.end() && it->is_string()) {
    region = it->get<std::string>();
  }
  const ImageData prepared =
      AnthropicClient::prepare_image_for_anthropic(ImageData{std::move(data), media_type});
  const std::uint64_t kb = decoded_size(prepared.data) / 1024;
  const std::string caption = "Screenshot captured (" + std::to_string(kb != 0 ? kb : reported_kb) +
                              " KB, region: " + region + ")";
  Json content = Json::array();
  if (AnthropicClient::image_data_too_large(prepared.data)) {
    content.push_back(text_block(caption + " [image omitted: too large]"));
  } else {
    content.push_back(text_block(caption));
    content.push_back(image_block(prepared));
  }
  return content;
}

Json tool_result_content(const ChatMessage& message) {
  if (message.images && !message.images->empty()) {
    Json content = Json::array();
    content.push_back(text_block(message.content));
    for (const auto& image : *message.images) {
      content.push_back(AnthropicClient::image_to_content_block(image));
    }
    return content;
  }
  // Only an object can be a screenshot; other texts are not parsed at all.
  if (core::trim_view(message.content).starts_with('{')) {
    auto parsed = core::parse_json(message.content, core::JsonMode::Value);
    if (parsed && parsed->is_object()) {
      auto type = parsed->find("type");
      if (type != parsed->end() && type->is_string() && *type == "screenshot") {
        if (auto content = screenshot_content(*parsed)) return std::move(*content);
      }
    }
  }
  return message.content;
}

void flush_results(std::vector<Json>& output, std::vector<std::string>& expected_ids,
                   std::vector<Json>& pending) {
  if (!expected_ids.empty()) {
    Json blocks = Json::array();
    for (const auto& id : expected_ids) {
      auto found = std::find_if(pending.begin(), pending.end(), [&](const Json& result) {
        const auto it = result.find("tool_use_id");
        return it != result.end() && it->is_string() && *it == id;
      });
      if (found != pending.end()) {
        blocks.push_back(std::move(*found));
        pending.erase(found);
      } else {
        blocks.push_back(Json{{"type", "tool_result"},
                              {"tool_use_id", id},
                              {"content", "Tool result missing for tool_use_id '" + id + "'"}});
      }
    }
    output.push_back(Json{{"role", "user"}, {"content", std::move(blocks)}});
  }
  expected_ids.clear();
  pending.clear();
}

core::HttpRequest build_request(const std::string& method, const std::string& url,
                                const std::string& api_key, std::string body) {
  core::HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers.add("x-api-key", api_key);
  request.headers.add("anthropic-version", "2023-06-01");
  if (!body.empty()) request.headers.add("content-type", "application/json");
  request.body = std::move(body);
  request.timeout = kRequestTimeout;
  return request;
}

std::string api_error_text(int status, const std::string& body) {
  if (auto error = read_api_error(body)) {
    return "Anthropic API error (" + error->error.type + "): " + error->error.message;
  }
  return "Anthropic API error " + outbound::http_status_text(status) + ": " +
         core::quote_http_body(body);
}

outbound::OutboundRetryPolicy chat_policy() {
  return outbound::OutboundRetryPolicy::model_request();
}

}  // namespace

MessagesResponse StreamAccumulator::into_response() const {
  MessagesResponse response;
  response.id = message_id;
  response.model = model;
  response.type = "message";
  response.role = "assistant";
  if (!text.empty()) response.content.push_back(TextBlock{text});
  for (const auto& call : tool_calls) {
    response.content.push_back(ToolUseBlock{call.id, call.name, call.input});
  }
  response.stop_reason = stop_reason;
  response.usage = Usage{input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens};
  return response;
}

AnthropicClient::AnthropicClient(std::string api_key, std::string base_url)
    : api_key_(std::move(api_key)), base_url_(std::move(base_url)) {}

std::vector<Json> AnthropicClient::convert_messages(
    const std::vector<ChatMessage>& messages) const {
  std::vector<Json> output;
  std::vector<Json> pending;
  std::vector<std::string> expected_ids;
  for (const auto& message : messages) {
    switch (message.role) {
      case ChatRole::System:
        continue;
      case ChatRole::Tool: {
        if (!message.tool_call_id) continue;
        pending.push_back(Json{{"type", "tool_result"},
                               {"tool_use_id", *message.tool_call_id},
                               {"content", tool_result_content(message)}});
        continue;
      }
      case ChatRole::User:
      case ChatRole::Assistant:
        break;
    }
    flush_results(output, expected_ids, pending);
    Json blocks = Json::array();
    if (message.images) {
      for (const auto& image : *message.images) blocks.push_back(image_to_content_block(image));
    }
    if (!message.content.empty()) blocks.push_back(text_block(message.content));
    if (message.tool_calls) {
      for (const auto& call : *message.tool_calls) {
        blocks.push_back(Json{
            {"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.input}});
      }
    }
    if (blocks.empty()) blocks.push_back(text_block("[continuing]"));
    Json content;
    if (blocks.size() == 1 && blocks[0]["type"] == "text") {
      content = std::move(blocks[0]["text"]);
    } else {
      content = std::move(blocks);
    }
    const bool assistant = message.role == ChatRole::Assistant;
    output.push_back(
        Json{{"role", assistant ? "assistant" : "user"}, {"content", std::move(content)}});
    if (assistant && message.tool_calls) {
      for (const auto& call : *message.tool_calls) expected_ids.push_back(call.id);
    }
  }
  flush_results(output, expected_ids, pending);
  return output;
}

Result<std::vector<Json>, std::string> AnthropicClient::convert_messages_off_executor(
    std::vector<ChatMessage> messages, const core::CancellationToken& cancel) const {
  AnthropicClient copy = *this;
  auto task = core::Runtime::global().spawn_blocking(
      [copy = std::move(copy), messages = std::move(messages)]() {
        return copy.convert_messages(messages);
      });
  // A cancelled call stops waiting; the conversion itself is bounded and finishes on its own.
  while (true) {
    if (auto done = task.wait_for(std::chrono::milliseconds(50))) {
      if (!*done) return fail("Message conversion task failed: " + done->error());
      return std::move(**done);
    }
    if (cancel.is_cancelled()) {
      return fail(std::string("Message conversion task failed: cancelled"));
    }
  }
}

bool AnthropicClient::image_data_too_large(std::string_view base64) {
  if (base64.size() > kMaxImageBase64Chars) return true;
  auto decoded = core::base64_decode(base64);
  return !decoded || decoded->size() > kMaxImageBytes;
}

Json AnthropicClient::image_to_content_block(const ImageData& image) {
  ImageData prepared = prepare_image_for_anthropic(image);
  if (image_data_too_large(prepared.data)) return text_block(kImageOmitted);
  return image_block(prepared);
}

ImageData AnthropicClient::prepare_image_for_anthropic(const ImageData& image) {
  auto decoded = core::base64_decode(image.data);
  if (!decoded) return image;
  if (decoded->size() <= kMaxImageBytes && image.data.size() <= kMaxImageBase64Chars) return image;
  auto smallest = recompress_to_jpeg(*decoded, kMaxImageBytes);
  if (!smallest) return image;
  return ImageData{core::base64_encode(*smallest), "image/jpeg"};
}

Result<MessagesResponse, std::string> AnthropicClient::send_message(
    const MessagesRequest& request, const core::CancellationToken& cancel) const {
  const std::string url = base_url_ + "/v1/messages";
  std::string body = write_messages_request(request);
  auto sent = outbound::send_http_with_retry(
      "Anthropic messages", "anthropic:messages", chat_policy(),
      outbound::plain_attempt([&] { return build_request("POST", url, api_key_, body); }, cancel),
      cancel);
  if (!sent) return fail("Request failed: " + sent.error().message);
  if (!sent->is_success()) return fail(api_error_text(sent->status, sent->body));
  auto response = read_messages_response(sent->body);
  if (!response) {
    return fail("Failed to parse response: " + response.error() +
                ". Body: " + core::quote_http_body(sent->body));
  }
  return std::move(*response);
}

Result<MessagesResponse, std::string> AnthropicClient::send_message_streaming(
    const MessagesRequest& request, StreamSink& sink, const core::CancellationToken& cancel) const {
  const std::string url = base_url_ + "/v1/messages";
  const std::string body = write_messages_request(request);
  StreamAccumulator accumulator;
  StreamLineReader reader([&](std::string_view line) -> Result<bool, std::string> {
    auto outcome = handle_stream_line(line, accumulator, sink);
    if (!outcome) return fail(std::move(outcome.error()));
    return *outcome == LineOutcome::Done;
  });
  auto sent = outbound::send_http_with_retry(
      "Anthropic streaming messages", "anthropic:streaming-messages", chat_policy(),
      streaming_attempt([&] { return build_request("POST", url, api_key_, body); },
                        reader.chunk_callback(), cancel),
      cancel);
  if (reader.line_error()) return fail(*reader.line_error());
  if (!sent) {
    return fail((reader.body_started() ? "Failed to read stream: " : "Request failed: ") +
                sent.error().message);
  }
  if (!sent->is_success()) return fail(api_error_text(sent->status, sent->body));
  if (auto finished = reader.finish(); !finished) return fail(std::move(finished.error()));
  return accumulator.into_response();
}

Result<std::vector<ModelData>, std::string> AnthropicClient::list_models(
    const core::CancellationToken& cancel) const {
  const std::string url = base_url_ + "/v1/models";
  auto sent = outbound::send_http_with_retry(
      "Anthropic list models", "anthropic:models", outbound::OutboundRetryPolicy::read(),
      outbound::plain_attempt(
          [&] {
            auto request = build_request("GET", url, api_key_, {});
            request.timeout = core::kHttpListingAttemptTimeout;
            return request;
          },
          cancel),
      cancel);
  if (!sent) return fail("Request failed: " + sent.error().message);
  if (!sent->is_success()) return fail(api_error_text(sent->status, sent->body));
  auto list = read_models_list_response(sent->body);
  if (!list) {
    return fail("Failed to parse models response: " + list.error() +
                ". Body: " + core::quote_http_body(sent->body));
  }
  return std::move(list->data);
}

Result<LineOutcome, std::string> AnthropicClient::handle_stream_line(std::string_view raw_line,
                                                                     StreamAccumulator& accumulator,
                                                                     StreamSink& sink) {
  const std::string_view line = core::trim_view(raw_line);
  if (line.size() < 5 || line.starts_with("event:") || !line.starts_with("data:")) {
    return LineOutcome::Continue;
  }
  std::string_view data = line.substr(5);
  if (data.starts_with(' ')) data.remove_prefix(1);
  if (data == "[DONE]") return LineOutcome::Done;
  auto event = read_stream_event(data);
  if (!event) {
    // An event or block kind this version does not know is skipped; a malformed event ends
    // the call, since going on would report a damaged reply as complete.
    if (event.error().starts_with("unknown variant")) {
      core::Logger().record("WARN",
                            "Failed to parse stream event. Data: " + core::quote_http_body(data));
      return LineOutcome::Continue;
    }
    return fail("Failed to parse stream event: " + event.error() +
                ". Data: " + core::quote_http_body(data));
  }
  auto apply_usage = [&](const Usage& usage) {
    accumulator.input_tokens = usage.input_tokens;
    accumulator.output_tokens = usage.output_tokens;
    if (usage.cache_read_input_tokens)
      accumulator.cache_read_tokens = usage.cache_read_input_tokens;
    if (usage.cache_creation_input_tokens) {
      accumulator.cache_creation_tokens = usage.cache_creation_input_tokens;
    }
  };
  if (auto* start = std::get_if<stream_event::MessageStart>(&*event)) {
    accumulator.message_id = start->message.id;
    accumulator.model = start->message.model;
    if (start->message.usage) apply_usage(*start->message.usage);
  } else if (auto* block = std::get_if<stream_event::ContentBlockStartEvent>(&*event)) {
    if (auto* tool = std::get_if<ToolUseStart>(&block->content_block)) {
      accumulator.current_tool_id = tool->id;
      accumulator.current_tool_name = tool->name;
      accumulator.input_buffer.clear();
    }
  } else if (auto* delta = std::get_if<stream_event::ContentBlockDeltaEvent>(&*event)) {
    if (auto* text = std::get_if<TextDelta>(&delta->delta)) {
      accumulator.text += text->text;
      sink.full_text += text->text;
      if (sink.handler) sink.handler->on_event(app::chat_event::TextDelta{text->text});
    } else {
      accumulator.input_buffer += std::get<InputJsonDelta>(delta->delta).partial_json;
    }
  } else if (std::holds_alternative<stream_event::ContentBlockStop>(*event)) {
    if (!accumulator.current_tool_id.empty()) {
      Json input = Json::object();
      auto parsed = core::parse_json(accumulator.input_buffer, core::JsonMode::Value);
      if (parsed) {
        input = std::move(*parsed);
      } else if (!accumulator.input_buffer.empty()) {
        core::Logger().record("WARN", "Malformed tool input JSON for tool '" +
                                          accumulator.current_tool_name + "' (" + parsed.error() +
                                          "); falling back to empty input. Prefix: " +
                                          core::truncate_scalars(accumulator.input_buffer, 200));
      }
      accumulator.tool_calls.push_back(
          domain::ToolCall{accumulator.current_tool_id, accumulator.current_tool_name, input});
      accumulator.current_tool_id.clear();
      accumulator.current_tool_name.clear();
      accumulator.input_buffer.clear();
    }
  } else if (auto* message_delta = std::get_if<stream_event::MessageDelta>(&*event)) {
    accumulator.stop_reason = message_delta->delta.stop_reason;
    if (message_delta->usage) apply_usage(*message_delta->usage);
    if (message_delta->delta.stop_reason) {
      sink.stop_reason = map_anthropic_stop_reason(*message_delta->delta.stop_reason);
    }
  } else if (auto* error = std::get_if<stream_event::Error>(&*event)) {
    return fail("Anthropic stream error (" + error->error.type + "): " + error->error.message);
  }
  return LineOutcome::Continue;
}

std::uint32_t max_tokens_for_model(std::string_view model_id) {
  return core::ascii_lower(model_id).find("claude-3-haiku") != std::string::npos ? 4096 : 8192;
}

app::StopReason map_anthropic_stop_reason(std::string_view text) {
  if (text == "max_tokens") return app::StopReason::MaxTokens;
  if (text == "tool_use") return app::StopReason::ToolUse;
  if (text == "stop_sequence") return app::StopReason::StopSequence;
  return app::StopReason::EndTurn;
}

std::vector<domain::ModelInfo> map_model_list(const std::vector<ModelData>& data) {
  std::vector<domain::ModelInfo> models;
  for (const auto& entry : data) {
    if (entry.type != "model") continue;
    domain::ModelInfo model(entry.id, entry.display_name);
    model.context_window = 200000;
    model.supports_tools = true;
    model.supports_vision = true;
    if (entry.id.find("opus") != std::string::npos) {
      model.description = "Most capable model for complex reasoning";
    } else if (entry.id.find("sonnet") != std::string::npos) {
      model.description = "Best balance of speed and capability";
    } else if (entry.id.find("haiku") != std::string::npos) {
      model.description = "Fastest model for simple tasks";
    }
    models.push_back(std::move(model));
  }
  return models;
}

std::string response_text(const MessagesResponse& response) {
  std::string text;
  for (const auto& block : response.content) {
    if (const auto* t = std::get_if<TextBlock>(&block)) text += t->text;
  }
  return text;
}

std::vector<domain::ToolCall> response_tool_calls(const MessagesResponse& response) {
  std::vector<domain::ToolCall> calls;
  for (const auto& block : response.content) {
    if (const auto* tool = std::get_if<ToolUseBlock>(&block)) {
      calls.push_back(domain::ToolCall{tool->id, tool->name, tool->input});
    }
  }
  return calls;
}

}  // namespace zentova::infra::anthropic
