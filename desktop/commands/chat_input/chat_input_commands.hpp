#pragma once

#include "desktop/application/chat_input/input_records.hpp"
#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

template <>
struct ArgDecoder<app::chat_input::RawInputBundle> {
  static Result<app::chat_input::RawInputBundle, std::string> decode(const nlohmann::json& value) {
    return app::chat_input::raw_input_bundle_from_json(value);
  }
};

// "preprocess_message_input" {raw}: purges media registered two hours ago or earlier, runs the
// default input pipeline over the bundle and answers the prepared input.
void register_chat_input_commands(CommandTable& table);

}  // namespace zentova::commands
