#include "desktop/application/chat/send_message_request.hpp"

#include <array>
#include <utility>

#include "core/json/reader.hpp"

namespace zentova::app::chat {
namespace {

using core::JsonCursor;
using nlohmann::ordered_json;

// The fields of one record, written as an object or as an array of values in field order that
// may stop early where the remaining fields are optional.
class Fields {
 public:
  Fields(const JsonCursor& cursor, std::string_view expecting, std::vector<std::string_view> fields,
         bool deny_unknown)
      : cursor_(cursor), expecting_(expecting), fields_(std::move(fields)) {
    if (cursor.value().is_array()) {
      elements_ = cursor.sequence();
      if (elements_->size() > fields_.size()) fail_length();
    } else {
      record_.emplace(
          cursor.record(expecting, fields_, {.allow_array = false, .deny_unknown = deny_unknown}));
    }
  }

  // Present, even when null.
  std::optional<JsonCursor> find(std::string_view field) const {
    if (record_) {
      if (!record_->has(field)) return std::nullopt;
      return record_->required(field);
    }
    const auto index = index_of(field);
    if (index >= elements_->size()) return std::nullopt;
    return (*elements_)[index];
  }

  JsonCursor required(std::string_view field) const {
    if (record_) return record_->required(field);
    if (auto found = find(field)) return *found;
    fail_length();
    return cursor_;
  }

  // Absent or null: none.
  template <class F>
  auto optional(std::string_view field, F&& read) const {
    using R = std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>;
    auto found = find(field);
    if (!found || found->is_null()) return std::optional<R>();
    return std::optional<R>(read(*found));
  }

  // Absent: the default; null is read (and refused) like any other value.
  template <class F, class T>
  T with_default(std::string_view field, F&& read, T fallback) const {
    auto found = find(field);
    if (!found) return fallback;
    return read(*found);
  }

  std::vector<std::string> other_keys() const {
    std::vector<std::string> out;
    if (record_) {
      for (auto& [key, value] : record_->other_members()) out.push_back(key);
    }
    return out;
  }

 private:
  std::size_t index_of(std::string_view field) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == field) return i;
    }
    return fields_.size();
  }
  void fail_length() const {
    cursor_.invalid_length(elements_->size(), std::string(expecting_) + " with " +
                                                  std::to_string(fields_.size()) + " elements");
  }

  JsonCursor cursor_;
  std::string expecting_;
  std::vector<std::string_view> fields_;
  std::optional<core::JsonRecord> record_;
  std::optional<std::vector<JsonCursor>> elements_;
};

std::string text(const JsonCursor& c) { return c.string(); }
bool flag(const JsonCursor& c) { return c.boolean(); }
std::vector<std::string> texts(const JsonCursor& c) { return c.sequence_of(text); }

// A record owned by another reader: its text becomes this read's failure.
template <class T, class R>
T foreign(const JsonCursor& c, R (*read)(const nlohmann::json&)) {
  if (!c.ok()) return T{};
  auto value = read(c.value());
  if (!value) {
    c.fail(value.error());
    return T{};
  }
  return std::move(*value);
}

constexpr std::array<std::pair<std::string_view, ChatInvocationSourceType>, 5> kSourceTypes{{
    {"local_chat", ChatInvocationSourceType::LocalChat},
    {"zentova_channel", ChatInvocationSourceType::ZentovaChannel},
    {"guide_voice", ChatInvocationSourceType::GuideVoice},
    {"remote_control", ChatInvocationSourceType::RemoteControl},
    {"sdk_extension", ChatInvocationSourceType::SdkExtension},
}};
constexpr std::array<std::pair<std::string_view, ChatInvocationTransport>, 8> kTransports{{
    {"text", ChatInvocationTransport::Text},
    {"voice", ChatInvocationTransport::Voice},
    {"imessage", ChatInvocationTransport::IMessage},
    {"telegram", ChatInvocationTransport::Telegram},
    {"whatsapp", ChatInvocationTransport::WhatsApp},
    {"nostr", ChatInvocationTransport::Nostr},
    {"sdk_extension", ChatInvocationTransport::SdkExtension},
    {"zentova_channel", ChatInvocationTransport::ZentovaChannel},
}};
constexpr std::array<std::pair<std::string_view, ChatInvocationToolApprovalMetadata>, 1>
    kToolApprovalHints{
        {{"headlessEscalation", ChatInvocationToolApprovalMetadata::HeadlessEscalation}}};
constexpr std::array<std::pair<std::string_view, ChatInvocationTtsProviderMetadata>, 3>
    kTtsProviders{{{"apple", ChatInvocationTtsProviderMetadata::Apple},
                   {"elevenlabs", ChatInvocationTtsProviderMetadata::ElevenLabs},
                   {"sonvel", ChatInvocationTtsProviderMetadata::Sonvel}}};
constexpr std::array<std::pair<std::string_view, ChatInvocationResponseModeMetadata>, 1>
    kResponseModes{{{"search", ChatInvocationResponseModeMetadata::Search}}};
constexpr std::array<std::pair<std::string_view, tool_approval::ToolApprovalRunMode>, 2> kRunModes{
    {{"prompt", tool_approval::ToolApprovalRunMode::Prompt},
     {"yolo", tool_approval::ToolApprovalRunMode::Yolo}}};

template <class E, std::size_t N>
std::string_view word_of(const std::array<std::pair<std::string_view, E>, N>& table, E value) {
  for (const auto& [word, item] : table) {
    if (item == value) return word;
  }
  return table[0].first;
}

template <class T>
ordered_json optional_word(const std::optional<T>& value, const auto& table) {
  return value ? ordered_json(std::string(word_of(table, *value))) : ordered_json(nullptr);
}

ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ChatInvocationMetadataInput read_metadata(const JsonCursor& c) {
  Fields f(c, "struct ChatInvocationMetadataInput",
           {"toolApproval", "ttsProvider", "responseMode", "elevenLabsVoiceId",
            "elevenLabsVoiceLabel", "spokenStyle"},
           /*deny_unknown=*/true);
  ChatInvocationMetadataInput out;
  out.tool_approval = f.optional("toolApproval", [](const JsonCursor& v) {
    return v.enumeration(kToolApprovalHints,
                         ChatInvocationToolApprovalMetadata::HeadlessEscalation);
  });
  out.tts_provider = f.optional("ttsProvider", [](const JsonCursor& v) {
    return v.enumeration(kTtsProviders, ChatInvocationTtsProviderMetadata::Apple);
  });
  out.response_mode = f.optional("responseMode", [](const JsonCursor& v) {
    return v.enumeration(kResponseModes, ChatInvocationResponseModeMetadata::Search);
  });
  out.eleven_labs_voice_id = f.optional("elevenLabsVoiceId", text);
  out.eleven_labs_voice_label = f.optional("elevenLabsVoiceLabel", text);
  out.spoken_style = f.optional("spokenStyle", text);
  return out;
}

ChatInvocationInput read_invocation(const JsonCursor& c) {
  Fields f(c, "struct ChatInvocationInput",
           {"sourceType", "transport", "sourceId", "sourceLabel", "metadata"}, false);
  ChatInvocationInput out;
  out.source_type = f.required("sourceType").enumeration(kSourceTypes, out.source_type);
  out.transport = f.required("transport").enumeration(kTransports, out.transport);
  out.source_id = f.optional("sourceId", text);
  out.source_label = f.optional("sourceLabel", text);
  out.metadata = f.optional("metadata", read_metadata);
  return out;
}

ChatWorkspaceTargetInput read_workspace_target(const JsonCursor& c) {
  ChatWorkspaceTargetInput out;
  if (!c.value().is_object()) {
    c.invalid_type("internally tagged enum ChatWorkspaceTargetInput");
    return out;
  }
  auto tagged = c.record("internally tagged enum ChatWorkspaceTargetInput", {"kind"});
  const auto kind = tagged.required("kind").variant({"local", "remote"});
  if (kind == 0) {
    auto rec = c.record("struct variant ChatWorkspaceTargetInput::Local", {"kind", "path"});
    out.kind = ChatWorkspaceTargetInput::Kind::Local;
    out.path = rec.required("path").string();
  } else if (kind == 1) {
    auto rec = c.record(
        "struct variant ChatWorkspaceTargetInput::Remote",
        {"kind", "targetId", "label", "host", "user", "port", "remotePath", "identityFile"});
    out.kind = ChatWorkspaceTargetInput::Kind::Remote;
    out.target_id = rec.required("targetId").string();
    out.label = rec.required("label").string();
    out.host = rec.required("host").string();
    out.user = rec.optional("user", text);
    out.port = rec.optional("port", [](const JsonCursor& v) { return v.u16(); });
    out.remote_path = rec.required("remotePath").string();
    out.identity_file = rec.optional("identityFile", text);
  }
  return out;
}

ImageDataInput read_image(const JsonCursor& c) {
  Fields f(c, "struct ImageDataInput", {"data", "mediaType"}, false);
  ImageDataInput out;
  out.data = f.required("data").string();
  out.media_type = f.required("mediaType").string();
  return out;
}

std::vector<ImageDataInput> read_images(const JsonCursor& c) { return c.sequence_of(read_image); }

ImageGenerationModelRouteInput read_image_route(const JsonCursor& c) {
  Fields f(c, "struct ImageGenerationModelRouteInput", {"providerId", "modelId"}, false);
  ImageGenerationModelRouteInput out;
  out.provider_id = f.required("providerId").string();
  out.model_id = f.required("modelId").string();
  return out;
}

const std::vector<std::string_view> kSettingsFields = {
    "show_thinking",
    "stream_content",
    "aws_profile",
    "approved_tools",
    "allowed_tools",
    "local_inference_thinking",
    "tool_approval_mode",
    "shell_approval",
    "tool_approval_agent",
    "aws_region",
    "anthropic_api_key",
    "openai_api_key",
    "kimi_api_key",
    "acp_agent_preset",
    "acp_agent_name",
    "acp_model_id",
    "trusted_acp_runtime_discovered_model_id",
    "acp_thinking_effort",
    "acp_tool_mode",
    "acp_command",
    "acp_claude_code_executable",
    "image_generation_model",
    "mcp_servers",
    "openai_compatible_endpoint",
    "experimental_virtual_display",
    "experimental_virtual_display_force_activate",
    "is_headless",
    "headless_approval_extension_id",
    "chat_invocation",
    "workspace_target",
};

ChatSettings read_settings(const JsonCursor& c) {
  Fields f(c, "struct ChatSettings", kSettingsFields, false);
  ChatSettings out;
  out.show_thinking = f.with_default("show_thinking", flag, false);
  out.stream_content = f.with_default("stream_content", flag, false);
  out.aws_profile = f.optional("aws_profile", text);
  out.approved_tools = f.with_default("approved_tools", texts, std::vector<std::string>());
  out.allowed_tools = f.optional("allowed_tools", texts);
  out.local_inference_thinking = f.optional("local_inference_thinking", text);
  out.tool_approval_mode = f.optional("tool_approval_mode", [](const JsonCursor& v) {
    return v.enumeration(kRunModes, tool_approval::ToolApprovalRunMode::Prompt);
  });
  out.shell_approval = f.optional("shell_approval", [](const JsonCursor& v) {
    return foreign<agent::CommandApprovalConfig>(v, &agent::command_approval_config_from_json);
  });
  out.tool_approval_agent = f.optional("tool_approval_agent", [](const JsonCursor& v) {
    return foreign<tool_approval::ToolApprovalAgentConfig>(
        v, &tool_approval::read_tool_approval_agent_config);
  });
  out.aws_region = f.optional("aws_region", text);
  out.anthropic_api_key = f.optional("anthropic_api_key", text);
  out.openai_api_key = f.optional("openai_api_key", text);
  out.kimi_api_key = f.optional("kimi_api_key", text);
  out.acp_agent_preset = f.optional("acp_agent_preset", text);
  out.acp_agent_name = f.optional("acp_agent_name", text);
  out.acp_model_id = f.optional("acp_model_id", text);
  out.trusted_acp_runtime_discovered_model_id =
      f.optional("trusted_acp_runtime_discovered_model_id", text);
  out.acp_thinking_effort = f.optional("acp_thinking_effort", text);
  out.acp_tool_mode = f.optional("acp_tool_mode", text);
  // The older key names the same setting; giving both is a repeated field.
  const auto others = f.other_keys();
  const bool alias = std::find(others.begin(), others.end(), "codex_acp_command") != others.end();
  if (alias && f.find("acp_command")) {
    c.fail("duplicate field `acp_command`");
  } else if (alias) {
    auto rec = c.record("struct ChatSettings", {"codex_acp_command"});
    out.acp_command = rec.optional("codex_acp_command", text);
  } else {
    out.acp_command = f.optional("acp_command", text);
  }
  out.acp_claude_code_executable = f.optional("acp_claude_code_executable", text);
  out.image_generation_model = f.optional("image_generation_model", read_image_route);
  out.mcp_servers = f.with_default(
      "mcp_servers",
      [](const JsonCursor& v) {
        return v.sequence_of([](const JsonCursor& server) {
          if (!server.value().is_object()) server.invalid_type("struct McpServerInput");
          return server.value();
        });
      },
      std::vector<nlohmann::json>());
  out.openai_compatible_endpoint =
      f.optional("openai_compatible_endpoint", [](const JsonCursor& v) {
        return foreign<provider_registration_service::OpenAiCompatibleEndpointConfig>(
            v, &provider_registration_service::read_openai_compatible_endpoint);
      });
  out.experimental_virtual_display = f.with_default("experimental_virtual_display", flag, false);
  out.experimental_virtual_display_force_activate =
      f.with_default("experimental_virtual_display_force_activate", flag, false);
  out.is_headless = f.with_default("is_headless", flag, false);
  out.headless_approval_extension_id = f.optional("headless_approval_extension_id", text);
  out.chat_invocation = f.optional("chat_invocation", read_invocation);
  out.workspace_target = f.optional("workspace_target", read_workspace_target);
  return out;
}

SendMessageRequest read_request(const JsonCursor& c) {
  Fields f(c, "struct SendMessageRequest",
           {"message", "sessionId", "restoreConversationId", "agentName", "agentSystemPrompt",
            "allowedMcpServers", "provider", "modelId", "history", "images", "workingDir",
            "traceContext", "settings"},
           /*deny_unknown=*/true);
  SendMessageRequest out;
  out.message = f.required("message").string();
  out.session_id = f.required("sessionId").string();
  out.restore_conversation_id = f.optional("restoreConversationId", text);
  out.agent_name = f.optional("agentName", text);
  out.agent_system_prompt = f.optional("agentSystemPrompt", text);
  out.allowed_mcp_servers = f.optional("allowedMcpServers", texts);
  out.provider = f.required("provider").string();
  out.model_id = f.required("modelId").string();
  {
    const auto history = f.required("history");
    if (history.ok() && !history.value().is_array()) {
      history.invalid_type("a sequence");
    } else {
      out.history = foreign<std::vector<ChatMessage>>(history, &domain::chat_messages_from_json);
    }
  }
  out.images = f.optional("images", read_images);
  out.working_dir = f.optional("workingDir", text);
  out.trace_context = f.optional("traceContext", [](const JsonCursor& v) {
    if (!v.value().is_object()) v.invalid_type("struct TraceExecutionContextInput");
    return v.value();
  });
  out.settings = f.optional("settings", read_settings);
  return out;
}

}  // namespace

ordered_json to_json(const ChatInvocationMetadataInput& metadata) {
  ordered_json out = ordered_json::object();
  out["toolApproval"] = optional_word(metadata.tool_approval, kToolApprovalHints);
  out["ttsProvider"] = optional_word(metadata.tts_provider, kTtsProviders);
  out["responseMode"] = optional_word(metadata.response_mode, kResponseModes);
  out["elevenLabsVoiceId"] = optional_text(metadata.eleven_labs_voice_id);
  out["elevenLabsVoiceLabel"] = optional_text(metadata.eleven_labs_voice_label);
  out["spokenStyle"] = optional_text(metadata.spoken_style);
  return out;
}

ordered_json to_json(const ChatInvocationInput& invocation) {
  ordered_json out = ordered_json::object();
  out["sourceType"] = std::string(word_of(kSourceTypes, invocation.source_type));
  out["transport"] = std::string(word_of(kTransports, invocation.transport));
  out["sourceId"] = optional_text(invocation.source_id);
  out["sourceLabel"] = optional_text(invocation.source_label);
  out["metadata"] = invocation.metadata ? to_json(*invocation.metadata) : ordered_json(nullptr);
  return out;
}

Result<SendMessageRequest, std::string> read_send_message_request(const nlohmann::json& value) {
  return core::read_json_value(value, read_request);
}

Result<std::optional<ChatSettings>, std::string> read_optional_chat_settings(
    const nlohmann::json& value) {
  if (value.is_null()) return std::optional<ChatSettings>();
  auto read = core::read_json_value(value, read_settings);
  if (!read) return tl::unexpected(std::move(read.error()));
  return std::optional<ChatSettings>(std::move(*read));
}

Result<std::optional<std::vector<ImageDataInput>>, std::string> read_optional_image_inputs(
    const nlohmann::json& value) {
  if (value.is_null()) return std::optional<std::vector<ImageDataInput>>();
  auto read = core::read_json_value(value, read_images);
  if (!read) return tl::unexpected(std::move(read.error()));
  return std::optional<std::vector<ImageDataInput>>(std::move(*read));
}

}  // namespace zentova::app::chat
