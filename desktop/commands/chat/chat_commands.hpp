#pragma once

#include "desktop/application/chat/send_message_request.hpp"
#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

template <>
struct ArgDecoder<app::chat::SendMessageRequest> {
  static Result<app::chat::SendMessageRequest, std::string> decode(const nlohmann::json& value) {
    return app::chat::read_send_message_request(value);
  }
};

// Registers send_message: one window chat turn, answered with the final text (a JSON string) or
// the turn's error text; its progress reaches the windows as chat window events.
void register_chat_commands(CommandTable& table);

}  // namespace zentova::commands
