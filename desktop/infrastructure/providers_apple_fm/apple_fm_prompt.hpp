#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/provider/entity/chat_message.hpp"

// Packs the instructions and the conversation into the on-device model's small context window
// under fixed character budgets (characters are Unicode scalar values).
namespace zentova::infra::apple_fm {

inline constexpr std::size_t kInstructionBudget = 8000;
inline constexpr std::size_t kMinimumPromptBudget = 1000;
inline constexpr std::size_t kMaxInstructionChars = 1800;
inline constexpr std::size_t kContextWindowTokens = 4096;

extern const std::string_view kDefaultFirstInstruction;
extern const std::string_view kAnswerRule;
extern const std::string_view kInstructionTruncationNote;
extern const std::string_view kLatestMessageLeadIn;
extern const std::string_view kContextHeader;

inline constexpr const char* kPromptRequired = "Prompt is required.";
inline constexpr const char* kMessageTooLarge =
    "Apple Foundation Models currently supports a 4096-token context window, and this message is "
    "too large for the local model. Shorten the request or choose a larger-context provider.";

// One conversation message kept for the prompt: its trimmed, non-empty text and its role (never
// system).
struct ApplePromptMessage {
  std::string text;
  domain::ChatRole role = domain::ChatRole::User;
};

// Appends the trimmed text unless it is empty; a text longer than 1800 characters is cut and
// followed by the truncation note.
void push_bounded_instruction(std::vector<std::string>& instructions, std::string_view text);

// "Earlier request", "Earlier answer", "Earlier tool result", "Earlier system note".
std::string_view earlier_message_label(domain::ChatRole role);

struct AppleRequestText {
  std::string instructions;  // the instruction list joined with blank lines
  std::string prompt;
};

// The instructions (the system prompt or the default, the answer rule, then the system
// messages) and the prompt (the latest user message, with as much earlier context as fits).
// Errors: "Prompt is required." and the too-large message.
Result<AppleRequestText, std::string> build_apple_request_text(
    std::span<const domain::ChatMessage> messages, const std::optional<std::string>& system_prompt);

}  // namespace zentova::infra::apple_fm
