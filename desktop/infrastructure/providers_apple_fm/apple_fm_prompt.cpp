#include "desktop/infrastructure/providers_apple_fm/apple_fm_prompt.hpp"

#include <algorithm>

#include "core/text/text.hpp"

namespace zentova::infra::apple_fm {

const std::string_view kDefaultFirstInstruction =
    "You are Zentova. Be as helpful as possible and answer the latest user message directly. You "
    "are running on Apple's local on-device model with no Zentova tools, file/app/web access, or "
    "memory writes. If the user asks for those capabilities, say you cannot do that from this "
    "model and give the best text-only help.";
const std::string_view kAnswerRule =
    "Answer the latest user message only. Use earlier context only if it helps that message. Do "
    "not output role labels or simulated turns.";
const std::string_view kInstructionTruncationNote =
    "\n[Instruction truncated for Apple's local context window.]";
const std::string_view kLatestMessageLeadIn = "Latest user message (answer this):\n";
const std::string_view kContextHeader =
    "Optional prior context, oldest to newest. Use only if it helps answer the latest message; do "
    "not continue an older task instead:";

namespace {

constexpr std::string_view kSeparator = "\n\n";

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(kSeparator);
    out.append(parts[i]);
  }
  return out;
}

std::string omission_note(std::size_t omitted) {
  return "[" + std::to_string(omitted) + " earlier message(s) omitted to fit Apple's " +
         std::to_string(kContextWindowTokens) + "-token local context window.]";
}

// The earlier messages that fit `room`, newest first in the walk, with the omission note in
// front when it fits too; empty when nothing fits.
std::vector<std::string> fit_context(const std::vector<std::string>& earlier, std::size_t room) {
  std::vector<std::string> chosen;
  std::size_t used = 0;
  std::size_t omitted = 0;
  for (auto it = earlier.rbegin(); it != earlier.rend(); ++it) {
    const std::size_t length = core::scalar_count(*it);
    const std::size_t cost = chosen.empty() ? used + length : used + length + kSeparator.size();
    if (cost <= room) {
      chosen.push_back(*it);
      used = cost;
    } else {
      // A long message does not stop the walk: an older short one may still fit.
      ++omitted;
    }
  }
  std::reverse(chosen.begin(), chosen.end());
  if (omitted == 0) return chosen;
  std::string note = omission_note(omitted);
  const std::size_t note_length = core::scalar_count(note);
  if (chosen.empty()) {
    if (note_length <= room) chosen.push_back(std::move(note));
  } else if (used + note_length + kSeparator.size() <= room) {
    chosen.insert(chosen.begin(), std::move(note));
  }
  return chosen;
}

}  // namespace

void push_bounded_instruction(std::vector<std::string>& instructions, std::string_view text) {
  std::string trimmed = core::trim(text);
  if (trimmed.empty()) return;
  if (core::scalar_count(trimmed) <= kMaxInstructionChars) {
    instructions.push_back(std::move(trimmed));
    return;
  }
  instructions.push_back(core::truncate_scalars(trimmed, kMaxInstructionChars) +
                         std::string(kInstructionTruncationNote));
}

std::string_view earlier_message_label(domain::ChatRole role) {
  switch (role) {
    case domain::ChatRole::User:
      return "Earlier request";
    case domain::ChatRole::Assistant:
      return "Earlier answer";
    case domain::ChatRole::Tool:
      return "Earlier tool result";
    case domain::ChatRole::System:
      break;
  }
  return "Earlier system note";
}

Result<AppleRequestText, std::string> build_apple_request_text(
    std::span<const domain::ChatMessage> messages,
    const std::optional<std::string>& system_prompt) {
  std::vector<std::string> instructions;
  if (system_prompt && !core::is_blank(*system_prompt)) {
    push_bounded_instruction(instructions, *system_prompt);
  } else {
    instructions.emplace_back(kDefaultFirstInstruction);
  }

  std::vector<std::string> system_notes;
  std::vector<ApplePromptMessage> prompt_messages;
  for (const auto& message : messages) {
    std::string text = core::trim(message.content);
    if (text.empty()) continue;
    if (message.role == domain::ChatRole::System) {
      push_bounded_instruction(system_notes, text);
    } else {
      prompt_messages.push_back({std::move(text), message.role});
    }
  }
  push_bounded_instruction(instructions, kAnswerRule);
  for (auto& note : system_notes) instructions.push_back(std::move(note));

  AppleRequestText out;
  out.instructions = join(instructions);
  const std::size_t instruction_length = core::scalar_count(out.instructions);

  const auto latest =
      std::find_if(prompt_messages.rbegin(), prompt_messages.rend(),
                   [](const ApplePromptMessage& m) { return m.role == domain::ChatRole::User; });
  if (latest == prompt_messages.rend()) return fail(std::string(kPromptRequired));

  const std::size_t budget = std::max(
      instruction_length < kInstructionBudget ? kInstructionBudget - instruction_length : 0,
      kMinimumPromptBudget);
  const std::string lead = std::string(kLatestMessageLeadIn) + latest->text;
  const std::size_t lead_length = core::scalar_count(lead);
  if (lead_length > budget) return fail(std::string(kMessageTooLarge));

  // Messages after the latest user message (a trailing answer, say) are not sent.
  std::vector<std::string> earlier;
  for (auto it = prompt_messages.begin(); it != latest.base() - 1; ++it) {
    earlier.push_back(std::string(earlier_message_label(it->role)) + ":\n" + it->text);
  }

  const std::size_t fixed =
      core::scalar_count(kContextHeader) + lead_length + 2 * kSeparator.size();
  if (earlier.empty() || budget <= fixed) {
    out.prompt = lead;
    return out;
  }
  const std::vector<std::string> context = fit_context(earlier, budget - fixed);
  out.prompt = context.empty() ? lead
                               : lead + std::string(kSeparator) + std::string(kContextHeader) +
                                     std::string(kSeparator) + join(context);
  return out;
}

}  // namespace zentova::infra::apple_fm
