#include "desktop/application/chat/send_message_request.hpp"

#include <gtest/gtest.h>

namespace zentova::app::chat {
namespace {

using nlohmann::json;

json minimal() {
  return {{"message", "hi"},
          {"sessionId", "c1"},
          {"provider", "openai"},
          {"modelId", "gpt-4o"},
          {"history", json::array()}};
}

json with(json base, const json& patch) {
  base.merge_patch(patch);
  return base;
}

// Assigned whole, so that null members stay in the settings.
json with_settings(const json& settings) {
  json request = minimal();
  request["settings"] = settings;
  return request;
}

TEST(SendMessageRequest, MinimalRequestIsComplete) {
  auto read = read_send_message_request(minimal());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->message, "hi");
  EXPECT_TRUE(read->history.empty());
  EXPECT_FALSE(read->settings);
  EXPECT_FALSE(read->images);
  EXPECT_FALSE(read->allowed_mcp_servers);

  auto null_settings = read_send_message_request(with(minimal(), {{"settings", nullptr}}));
  ASSERT_TRUE(null_settings);
  EXPECT_FALSE(null_settings->settings);
}

TEST(SendMessageRequest, RefusedRequestsAndTheirTexts) {
  json no_history = minimal();
  no_history.erase("history");
  json null_history = minimal();
  null_history["history"] = nullptr;
  const std::vector<std::pair<json, std::string>> cases = {
      {no_history, "missing field `history`"},
      {null_history, "invalid type: null, expected a sequence"},
      {with(minimal(), {{"history", "none"}}),
       "invalid type: string \"none\", expected a sequence"},
      {with(minimal(), {{"foo", 1}}),
       "unknown field `foo`, expected one of `message`, `sessionId`, `restoreConversationId`, "
       "`agentName`, `agentSystemPrompt`, `allowedMcpServers`, `provider`, `modelId`, `history`, "
       "`images`, `workingDir`, `traceContext`, `settings`"},
      {with(minimal(), {{"message", 5}}), "invalid type: integer `5`, expected a string"},
      {json("text"), "invalid type: string \"text\", expected struct SendMessageRequest"},
      {json::array({"hi", "c1"}),
       "invalid length 2, expected struct SendMessageRequest with 13 elements"},
      {with_settings({{"approved_tools", nullptr}}), "invalid type: null, expected a sequence"},
      {with_settings({{"show_thinking", nullptr}}), "invalid type: null, expected a boolean"},
      {with_settings({{"acp_command", "a"}, {"codex_acp_command", "b"}}),
       "duplicate field `acp_command`"},
      {with_settings({{"tool_approval_mode", "never"}}),
       "unknown variant `never`, expected `prompt` or `yolo`"},
      {with_settings({{"workspace_target", {{"path", "/x"}}}}), "missing field `kind`"},
      {with_settings({{"workspace_target", {{"kind", "cloud"}}}}),
       "unknown variant `cloud`, expected `local` or `remote`"},
      {with_settings({{"workspace_target",
                       {{"kind", "remote"}, {"targetId", "t"}, {"label", "l"}, {"host", "h"}}}}),
       "missing field `remotePath`"},
      {with_settings({{"workspace_target",
                       {{"kind", "remote"},
                        {"targetId", "t"},
                        {"label", "l"},
                        {"host", "h"},
                        {"remotePath", "/srv"},
                        {"port", 70000}}}}),
       "invalid value: integer `70000`, expected u16"},
      {with_settings({{"chat_invocation",
                       {{"sourceType", "local_chat"},
                        {"transport", "text"},
                        {"metadata", {{"theme", "dark"}}}}}}),
       "unknown field `theme`, expected one of `toolApproval`, `ttsProvider`, `responseMode`, "
       "`elevenLabsVoiceId`, `elevenLabsVoiceLabel`, `spokenStyle`"},
      {with_settings({{"chat_invocation", {{"sourceType", "phone"}, {"transport", "text"}}}}),
       "unknown variant `phone`, expected one of `local_chat`, `zentova_channel`, `guide_voice`, "
       "`remote_control`, `sdk_extension`"},
      {with(minimal(), {{"images", json::array({{{"data", "QUJD"}}})}}),
       "missing field `mediaType`"},
  };
  for (const auto& [value, expected] : cases) {
    auto read = read_send_message_request(value);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_EQ(read.error(), expected) << value.dump();
  }
}

TEST(SendMessageRequest, SettingsDefaultsAliasesAndUnknownKeys) {
  auto read = read_send_message_request(with_settings(
      {{"theme", "dark"}, {"showThinking", true}, {"codex_acp_command", "codex --acp"}}));
  ASSERT_TRUE(read) << read.error();
  const auto& settings = *read->settings;
  EXPECT_FALSE(settings.show_thinking);  // camelCase keys are not settings
  EXPECT_TRUE(settings.approved_tools.empty());
  EXPECT_EQ(settings.acp_command, "codex --acp");

  auto remote = read_send_message_request(
      with_settings({{"workspace_target",
                      {{"kind", "remote"},
                       {"targetId", "t"},
                       {"label", "l"},
                       {"host", "h"},
                       {"remotePath", "/srv"}}},
                     {"chat_invocation",
                      {{"sourceType", "guide_voice"}, {"transport", "voice"}, {"extra", 1}}}}));
  ASSERT_TRUE(remote) << remote.error();
  const auto& target = *remote->settings->workspace_target;
  EXPECT_EQ(target.kind, ChatWorkspaceTargetInput::Kind::Remote);
  EXPECT_FALSE(target.user);
  EXPECT_FALSE(target.port);
  EXPECT_EQ(target.remote_path, "/srv");
}

TEST(SendMessageRequest, ArrayFormsMayStopAtOptionalFields) {
  // message, sessionId, restoreConversationId, agentName, agentSystemPrompt,
  // allowedMcpServers, provider, modelId, history
  auto read = read_send_message_request(
      json::array({"hi", "c1", nullptr, "Ada", nullptr, json::array({"fs"}), "openai", "gpt-4o",
                   json::array()}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->agent_name, "Ada");
  EXPECT_EQ(read->allowed_mcp_servers, std::vector<std::string>{"fs"});
  EXPECT_EQ(read->model_id, "gpt-4o");

  auto settings = read_optional_chat_settings(json::array({true, false, "prof"}));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE((*settings)->show_thinking);
  EXPECT_EQ((*settings)->aws_profile, "prof");
}

TEST(ChatInvocation, WrittenBackWithEveryKey) {
  ChatInvocationInput invocation;
  invocation.source_type = ChatInvocationSourceType::RemoteControl;
  invocation.transport = ChatInvocationTransport::Telegram;
  invocation.source_label = "phone";
  ChatInvocationMetadataInput metadata;
  metadata.tts_provider = ChatInvocationTtsProviderMetadata::Sonvel;
  metadata.response_mode = ChatInvocationResponseModeMetadata::Search;
  invocation.metadata = metadata;
  EXPECT_EQ(to_json(invocation).dump(),
            R"({"sourceType":"remote_control","transport":"telegram","sourceId":null,)"
            R"("sourceLabel":"phone","metadata":{"toolApproval":null,"ttsProvider":"sonvel",)"
            R"("responseMode":"search","elevenLabsVoiceId":null,"elevenLabsVoiceLabel":null,)"
            R"("spokenStyle":null}})");
}

}  // namespace
}  // namespace zentova::app::chat
