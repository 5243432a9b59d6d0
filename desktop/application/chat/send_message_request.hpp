#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "desktop/application/provider_registration_service/endpoint_config.hpp"
#include "desktop/application/tool_approval/approval_settings.hpp"
#include "desktop/application/tool_approval/tool_approval_agent.hpp"
#include "modules/agent-core/src/tool_approval/command_policy.hpp"

// The window's send-message request and every record nested in it, read strictly from JSON once
// at the IPC boundary. Reading stops at the first problem and answers the JSON reader's text
// ("missing field `history`", "unknown field `foo`, expected one of ...", "invalid type: null,
// expected a boolean", ...). Records other than the workspace target may also arrive as an
// array of their field values in declared order.
namespace zentova::app::chat {

enum class ChatInvocationSourceType {
  LocalChat,
  ZentovaChannel,
  GuideVoice,
  RemoteControl,
  SdkExtension
};
enum class ChatInvocationTransport {
  Text,
  Voice,
  IMessage,
  Telegram,
  WhatsApp,
  Nostr,
  SdkExtension,
  ZentovaChannel
};
enum class ChatInvocationToolApprovalMetadata { HeadlessEscalation };
enum class ChatInvocationTtsProviderMetadata { Apple, ElevenLabs, Sonvel };
enum class ChatInvocationResponseModeMetadata { Search };

struct ChatInvocationMetadataInput {
  std::optional<ChatInvocationToolApprovalMetadata> tool_approval;
  std::optional<ChatInvocationTtsProviderMetadata> tts_provider;
  std::optional<ChatInvocationResponseModeMetadata> response_mode;
  std::optional<std::string> eleven_labs_voice_id;
  std::optional<std::string> eleven_labs_voice_label;
  std::optional<std::string> spoken_style;
  bool operator==(const ChatInvocationMetadataInput&) const = default;
};

struct ChatInvocationInput {
  ChatInvocationSourceType source_type = ChatInvocationSourceType::LocalChat;
  ChatInvocationTransport transport = ChatInvocationTransport::Text;
  std::optional<std::string> source_id;
  std::optional<std::string> source_label;
  std::optional<ChatInvocationMetadataInput> metadata;
  bool operator==(const ChatInvocationInput&) const = default;
};

// Every key written, absent values as null, keys in declared order.
nlohmann::ordered_json to_json(const ChatInvocationInput& invocation);
nlohmann::ordered_json to_json(const ChatInvocationMetadataInput& metadata);

struct ChatWorkspaceTargetInput {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Local;
  std::string path;  // local
  std::string target_id;
  std::string label;
  std::string host;
  std::optional<std::string> user;
  std::optional<std::uint16_t> port;
  std::string remote_path;
  std::optional<std::string> identity_file;
  bool operator==(const ChatWorkspaceTargetInput&) const = default;
};

struct ImageDataInput {
  std::string data;  // Base64, decoded later by the image normaliser
  std::string media_type;
  bool operator==(const ImageDataInput&) const = default;
};

struct ImageGenerationModelRouteInput {
  std::string provider_id;
  std::string model_id;
  bool operator==(const ImageGenerationModelRouteInput&) const = default;
};

struct ChatSettings {
  bool show_thinking = false;
  bool stream_content = false;
  std::optional<std::string> aws_profile;
  std::vector<std::string> approved_tools;
  std::optional<std::vector<std::string>> allowed_tools;
  std::optional<std::string> local_inference_thinking;
  std::optional<tool_approval::ToolApprovalRunMode> tool_approval_mode;
  std::optional<agent::CommandApprovalConfig> shell_approval;
  std::optional<tool_approval::ToolApprovalAgentConfig> tool_approval_agent;
  std::optional<std::string> aws_region;
  std::optional<std::string> anthropic_api_key;  // credentials: never logged or recorded
  std::optional<std::string> openai_api_key;
  std::optional<std::string> kimi_api_key;
  std::optional<std::string> acp_agent_preset;
  std::optional<std::string> acp_agent_name;
  std::optional<std::string> acp_model_id;
  std::optional<std::string> trusted_acp_runtime_discovered_model_id;
  std::optional<std::string> acp_thinking_effort;
  std::optional<std::string> acp_tool_mode;
  std::optional<std::string> acp_command;  // also read from "codex_acp_command"
  std::optional<std::string> acp_claude_code_executable;
  std::optional<ImageGenerationModelRouteInput> image_generation_model;
  // MCP server definitions as sent; the MCP subsystem reads their fields.
  std::vector<nlohmann::json> mcp_servers;
  std::optional<provider_registration_service::OpenAiCompatibleEndpointConfig>
      openai_compatible_endpoint;
  bool experimental_virtual_display = false;
  bool experimental_virtual_display_force_activate = false;
  bool is_headless = false;
  std::optional<std::string> headless_approval_extension_id;
  std::optional<ChatInvocationInput> chat_invocation;
  std::optional<ChatWorkspaceTargetInput> workspace_target;
};

struct SendMessageRequest {
  std::string message;
  std::string session_id;
  std::optional<std::string> restore_conversation_id;
  std::optional<std::string> agent_name;
  std::optional<std::string> agent_system_prompt;
  std::optional<std::vector<std::string>> allowed_mcp_servers;
  std::string provider;
  std::string model_id;
  std::vector<ChatMessage> history;
  std::optional<std::vector<ImageDataInput>> images;
  std::optional<std::string> working_dir;
  // Trace attribution from the front end, carried as sent.
  std::optional<nlohmann::json> trace_context;
  std::optional<ChatSettings> settings;
};

Result<SendMessageRequest, std::string> read_send_message_request(const nlohmann::json& value);
// Null gives none.
Result<std::optional<ChatSettings>, std::string> read_optional_chat_settings(
    const nlohmann::json& value);
Result<std::optional<std::vector<ImageDataInput>>, std::string> read_optional_image_inputs(
    const nlohmann::json& value);

}  // namespace zentova::app::chat
