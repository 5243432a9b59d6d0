#include "desktop/application/chat_provider/model_json.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "desktop/application/chat_provider/chat_provider.hpp"

namespace zentova::app {
namespace {

// The rule as written: one scan per opening brace.
std::vector<std::string> reference(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  std::vector<std::string> out;
  for (std::size_t start = 0; start < text.size(); ++start) {
    if (text[start] != '{') continue;
    int depth = 0;
    bool in_string = false, escaped = false;
    for (std::size_t i = start; i < text.size(); ++i) {
      const char c = text[i];
      if (in_string) {
        if (escaped) {
          escaped = false;
        } else if (c == '\\') {
          escaped = true;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth == 1) {
          out.emplace_back(text.substr(start, i - start + 1));
          break;
        }
        --depth;
      }
    }
  }
  return out;
}

std::vector<std::string> extracted(std::string_view text) {
  std::vector<std::string> out;
  for (auto slice : extract_json_objects(text)) out.emplace_back(slice);
  return out;
}

TEST(ExtractJsonObjects, Examples) {
  using V = std::vector<std::string>;
  EXPECT_EQ(extracted(R"(Here you go: {"a": 1} thanks)"), V{R"({"a": 1})"});
  EXPECT_EQ(extracted(R"({"a": {"b": 2}})"), (V{R"({"a": {"b": 2}})", R"({"b": 2})"}));
  EXPECT_EQ(extracted(R"({"a": "}"})"), V{R"({"a": "}"})"});
  EXPECT_EQ(extracted(R"({"a": "\"}"})"), V{R"({"a": "\"}"})"});
  EXPECT_EQ(extracted("{ never closed"), V{});
  EXPECT_EQ(extracted("no braces"), V{});
  EXPECT_EQ(extracted("```json\n{\"x\": [1, 2]}\n```"), V{"{\"x\": [1, 2]}"});
  // A brace inside a string starts a candidate of its own, scanned as if outside.
  EXPECT_EQ(extracted(R"({"a": "{x}"})"), (V{R"({"a": "{x}"})", "{x}"}));
}

TEST(ExtractJsonObjects, SlicesPointIntoTheInput) {
  const std::string text = "  {\"k\":1}  ";
  auto found = extract_json_objects(text);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].data(), text.data() + 2);
}

TEST(ExtractJsonObjects, MatchesTheRuleOnRandomText) {
  std::mt19937 random(7);
  const std::string alphabet = "{}\"\\a ";
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    ASSERT_EQ(extracted(text), reference(text)) << text;
  }
}

TEST(ExtractJsonObjects, AdversarialInputsFinish) {
  // Each of these costs quadratic time when every brace is scanned on its own.
  const std::size_t n = 200'000;
  EXPECT_TRUE(extract_json_objects(std::string(n, '{')).empty());
  EXPECT_EQ(extract_json_objects(std::string(n, '{') + std::string(n, '}')).size(), n);
  std::string quoted;
  for (std::size_t i = 0; i < n / 2; ++i) quoted += "{\"";
  EXPECT_TRUE(extract_json_objects(quoted).empty());
  std::string escapes = "{\"";
  for (std::size_t i = 0; i < n; ++i) escapes += (i % 3 == 0) ? "\\{" : "{\"";
  extract_json_objects(escapes);
}

TEST(ChatRecords, StopReasonsAndEvents) {
  EXPECT_EQ(stop_reason_text(StopReason::UserStopped), "user_stopped");
  EXPECT_EQ(stop_reason_name(StopReason::ContentFilter), "ContentFilter");
  EXPECT_EQ(parse_stop_reason("tool_use"), StopReason::ToolUse);
  EXPECT_EQ(parse_stop_reason("TOOL_USE"), std::nullopt);
  ChatTokenUsage usage;
  EXPECT_EQ(usage.effective_source(), TokenUsageSource::Provider);
  EXPECT_EQ(chat_event_stream_name(ChatEvent{chat_event::Complete{}}), "complete");
  EXPECT_EQ(chat_event_stream_name(ChatEvent{chat_event::Error{}}), "error");
  EXPECT_EQ(chat_event_stream_name(ChatEvent{chat_event::ToolApprovalRequired{}}),
            "tool_approval_required");
  ChatToolResult result{"c1", "read", "out", std::vector<ImageData>{{"AA==", "image/png"}}, true};
  EXPECT_EQ(
      chat_tool_result_cli_json(result).dump(),
      R"({"toolCallId":"c1","toolName":"read","output":"out","isError":true,"imageCount":1})");
}

// A provider that overrides nothing optional.
class MinimalProvider : public ChatProvider {
 public:
  ProviderId provider_id() const override { return ProviderId::custom("min"); }
  ProviderInfo provider_info() const override { return ProviderInfo("min", "Min", "d"); }
  std::vector<ModelInfo> available_models() const override { return {}; }
  Result<void, std::string> validate_credentials(const core::CancellationToken&) override {
    return {};
  }
  Result<ChatResponse, std::string> chat(const std::string&, std::vector<ChatMessage>,
                                         const ChatConfig&, ChatEventHandler*,
                                         const core::CancellationToken&) override {
    return ChatResponse{};
  }
  Result<std::vector<ModelInfo>, std::string> fetch_models(
      const core::CancellationToken&) override {
    return fail(std::string("no"));
  }
};

TEST(ChatProviderInterface, DefaultsAndHandler) {
  MinimalProvider provider;
  EXPECT_TRUE(provider.supports_tools());
  EXPECT_TRUE(provider.supports_vision());
  EXPECT_TRUE(provider.supports_streaming());
  RecordingChatEventHandler handler;
  ChatEventHandler& base = handler;
  base.on_event(chat_event::TextDelta{"a"});
  base.on_event(chat_event::TextDelta{"b"});
  base.on_tool_approval_attribution({});
  EXPECT_EQ(handler.text(), "ab");
  EXPECT_EQ(handler.names(), (std::vector<std::string>{"text_delta", "text_delta"}));
  EXPECT_EQ(handler.attributions().size(), 1u);
}

}  // namespace
}  // namespace zentova::app
