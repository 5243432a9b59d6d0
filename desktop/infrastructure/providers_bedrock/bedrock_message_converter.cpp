#include "desktop/infrastructure/providers_bedrock/bedrock_message_converter.hpp"

#include <cmath>
#include <cstdint>

#include "core/text/text.hpp"

namespace zentova::infra::bedrock {

namespace converter {

nlohmann::json document_to_json(const Document& document) {
  switch (document.type()) {
    case nlohmann::json::value_t::object: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& [key, value] : document.items()) out[key] = document_to_json(value);
      return out;
    }
    case nlohmann::json::value_t::array: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& value : document) out.push_back(document_to_json(value));
      return out;
    }
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_float: {
      const double number = document.get<double>();
      return std::isfinite(number) ? nlohmann::json(number) : nlohmann::json(0.0);
    }
    default:
      return document;
  }
}

Document json_to_document(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      Document out = Document::object();
      for (const auto& [key, item] : value.items()) out[key] = json_to_document(item);
      return out;
    }
    case nlohmann::json::value_t::array: {
      Document out = Document::array();
      for (const auto& item : value) out.push_back(json_to_document(item));
      return out;
    }
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= 2147483647u) return Document(number);
      return Document(static_cast<double>(number));
    }
    case nlohmann::json::value_t::number_integer: {
      const auto number = value.get<std::int64_t>();
      // nlohmann keeps non-negative integers parsed from text as unsigned, but values built in
      // code may hold them here.
      if (number >= 0) return json_to_document(nlohmann::json(static_cast<std::uint64_t>(number)));
      return Document(number);
    }
    default:
      return value;
  }
}

}  // namespace converter

namespace {

std::string image_format(const std::string& media_type) {
  if (media_type == "image/jpeg" || media_type == "image/jpg") return "jpeg";
  if (media_type == "image/webp") return "webp";
  if (media_type == "image/gif") return "gif";
  return "png";
}

nlohmann::json text_block(const std::string& text) { return {{"text", text}}; }

std::string string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void BedrockMessageConverter::flush_tool_results(std::vector<nlohmann::json>& messages,
                                                 std::vector<nlohmann::json>& pending) {
  if (pending.empty()) return;
  nlohmann::json content = nlohmann::json::array();
  for (auto& block : pending) content.push_back(std::move(block));
  pending.clear();
  messages.push_back({{"role", "user"}, {"content", std::move(content)}});
}

std::vector<nlohmann::json> BedrockMessageConverter::to_bedrock_messages(
    std::span<const domain::ChatMessage> messages) {
  std::vector<nlohmann::json> out;
  std::vector<nlohmann::json> pending;
  for (const auto& message : messages) {
    switch (message.role) {
      case domain::ChatRole::System:
        continue;
      case domain::ChatRole::Tool: {
        if (!message.tool_call_id) continue;
        // Images of a tool result (screenshots) are not sent: a tool result carries text only.
        pending.push_back({{"toolResult",
                            {{"toolUseId", *message.tool_call_id},
                             {"content", nlohmann::json::array({text_block(message.content)})},
                             {"status", "success"}}}});
        continue;
      }
      case domain::ChatRole::User:
      case domain::ChatRole::Assistant:
        break;
    }
    flush_tool_results(out, pending);
    nlohmann::json blocks = nlohmann::json::array();
    if (message.images) {
      for (const auto& image : *message.images) {
        auto bytes = core::base64_decode(image.data);
        if (!bytes) continue;
        // The wire carries the bytes base64-encoded again; decoding first keeps malformed data
        // (data-URL prefixes, URL-safe alphabets) out of the request.
        blocks.push_back({{"image",
                           {{"format", image_format(image.media_type)},
                            {"source", {{"bytes", core::base64_encode(*bytes)}}}}}});
      }
    }
    if (!message.content.empty()) blocks.push_back(text_block(message.content));
    if (message.tool_calls) {
      for (const auto& call : *message.tool_calls) {
        blocks.push_back({{"toolUse",
                           {{"toolUseId", call.id},
                            {"name", call.name},
                            {"input", converter::json_to_document(call.input)}}}});
      }
    }
    if (blocks.empty()) blocks.push_back(text_block("[continuing]"));
    out.push_back({{"role", message.role == domain::ChatRole::Assistant ? "assistant" : "user"},
                   {"content", std::move(blocks)}});
  }
  flush_tool_results(out, pending);
  return out;
}

std::string BedrockMessageConverter::extract_text(const nlohmann::json& blocks) {
  std::string text;
  if (!blocks.is_array()) return text;
  for (const auto& block : blocks) {
    if (!block.is_object()) continue;
    const auto it = block.find("text");
    if (it != block.end() && it->is_string()) text += it->get<std::string>();
  }
  return text;
}

std::optional<std::string> BedrockMessageConverter::extract_thinking(const nlohmann::json& blocks) {
  if (!blocks.is_array()) return std::nullopt;
  std::string thinking;
  bool any = false;
  for (const auto& block : blocks) {
    if (!block.is_object()) continue;
    const auto reasoning = block.find("reasoningContent");
    if (reasoning == block.end() || !reasoning->is_object()) continue;
    // Redacted reasoning ("redactedContent") carries no readable text.
    const auto reasoning_text = reasoning->find("reasoningText");
    if (reasoning_text == reasoning->end() || !reasoning_text->is_object()) continue;
    const auto text = reasoning_text->find("text");
    if (text == reasoning_text->end() || !text->is_string()) continue;
    std::string trimmed = core::trim(text->get<std::string>());
    if (trimmed.empty()) continue;
    if (any) thinking += "\n\n";
    thinking += trimmed;
    any = true;
  }
  if (!any) return std::nullopt;
  return thinking;
}

std::vector<domain::ToolCall> BedrockMessageConverter::extract_tool_calls(
    const nlohmann::json& blocks) {
  std::vector<domain::ToolCall> calls;
  if (!blocks.is_array()) return calls;
  for (const auto& block : blocks) {
    if (!block.is_object()) continue;
    const auto tool_use = block.find("toolUse");
    if (tool_use == block.end() || !tool_use->is_object()) continue;
    domain::ToolCall call;
    call.id = string_member(*tool_use, "toolUseId");
    call.name = string_member(*tool_use, "name");
    const auto input = tool_use->find("input");
    call.input = input == tool_use->end() ? nlohmann::json() : converter::document_to_json(*input);
    calls.push_back(std::move(call));
  }
  return calls;
}

}  // namespace zentova::infra::bedrock
