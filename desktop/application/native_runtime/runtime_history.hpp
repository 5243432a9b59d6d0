#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/logger.hpp"
#include "core/runtime/cancellation.hpp"
#include "desktop/application/chat_provider/chat_provider.hpp"
#include "modules/agent-core/src/agent_records.hpp"

// The stored history of a conversation made ready for a native turn: images normalised for the
// model, images the user attached earlier stored once per content in a private per-conversation
// cache and listed in the system prompt instead of being replayed, and messages converted for
// the agent loop.
namespace zentova::app::native_runtime {

struct HistoricalUserImageReference {
  std::string label;  // "history_image_{message}_{image}"
  std::filesystem::path path;
  std::string media_type;  // as the message stored it
  std::string user_text_preview;
  std::size_t message_index = 0;  // 1-based over the whole history
  std::size_t image_index = 0;    // 1-based within the message

  bool operator==(const HistoricalUserImageReference&) const = default;
};

inline constexpr const char* kImageReferenceCacheFolder = "zentova-chat-image-references";

// TMPDIR (else /tmp) joined with "zentova-chat-image-references".
std::filesystem::path default_image_reference_cache_root();

// Normalises the history's images; every dropped image is logged at WARN
// "Image input normalization skipped {label} image: {warning}".
std::vector<ChatMessage> normalize_runtime_history(const core::Logger& logger,
                                                   std::string_view label,
                                                   std::vector<ChatMessage> history,
                                                   const core::CancellationToken& cancel = {});

// ASCII letters, digits and "-" kept, everything else "_", then "_" trimmed from both ends;
// "conversation" when nothing is left.
std::string sanitize_image_reference_component(std::string_view text);

// "png", "jpg", ... by the trimmed, lower-cased media type; "image" for anything else.
std::string_view image_reference_extension(std::string_view media_type);

// Stores each image of earlier user messages as "{label}-{digest16}.{ext}" in the
// conversation's folder below `root` and lists them in history order. The root and the
// conversation folder are created 0700; a folder that is a symbolic link or belongs to someone
// else is refused. A file already under its name is taken as the image (the name carries a
// digest of the content); new files are written through a temporary sibling and a rename.
// Never fails: every problem is logged at WARN and that image skipped.
std::vector<HistoricalUserImageReference> materialize_historical_user_image_references(
    const core::Logger& logger, const std::filesystem::path& root, std::string_view conversation_id,
    const std::vector<ChatMessage>& history);

// Appends the block that lists the references to the system prompt (nothing when there are
// none).
void append_historical_user_image_reference_context(
    std::optional<std::string>& system_prompt,
    const std::vector<HistoricalUserImageReference>& references);

agent::AgentMessage provider_msg_to_agent_msg(ChatMessage message);

}  // namespace zentova::app::native_runtime
