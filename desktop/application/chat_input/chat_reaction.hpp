#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "core/error/domain_error.hpp"

namespace zentova::platform {
class AppHandle;
}

// Emoji reactions on messages of the chat open in the main window. The transcript lives in the
// front end, so the reaction is sent there as a window event and applied by it.
namespace zentova::app::chat_input {

struct ReactionTarget {
  enum class Kind { LastUser, LastAssistant, Index };
  Kind kind = Kind::LastUser;
  std::int64_t index = 0;  // Index only; the caller keeps it non-negative

  static ReactionTarget last_user() { return {Kind::LastUser, 0}; }
  static ReactionTarget last_assistant() { return {Kind::LastAssistant, 0}; }
  static ReactionTarget at(std::int64_t index) { return {Kind::Index, index}; }

  bool operator==(const ReactionTarget&) const = default;
};

struct ChatReactRequestPayload {
  ReactionTarget target;
  std::string emoji;
  std::string actor;

  bool operator==(const ChatReactRequestPayload&) const = default;
};

// {"kind":"last_user"}, {"kind":"last_assistant"} or {"kind":"index","index":N}.
nlohmann::ordered_json to_ordered_json(const ReactionTarget& target);
// {"target","emoji","actor"} in this order.
nlohmann::ordered_json to_ordered_json(const ChatReactRequestPayload& payload);

// Set once while the application starts (null clears it).
void set_chat_reaction_app_handle(platform::AppHandle* app);

// Sends "zentova-react-request" with the payload through the main window. Errors: "Chat reaction
// dispatcher not initialized yet", "Main window not available; cannot dispatch reaction",
// "Failed to emit zentova-react event: <shell error>". Nothing waits for the front end.
Result<void, std::string> emit_chat_react_request(ChatReactRequestPayload payload);

}  // namespace zentova::app::chat_input
