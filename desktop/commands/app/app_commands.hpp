#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

// The commands of the application frame: log_frontend_event, get_extension_env_disallow_list
// and search_imessages.
void register_app_commands(CommandTable& table);

// The iMessage search behind search_imessages: query and limit (absent = the search's default)
// to the IMessageResponse record {"success", "data" | "error"}. The Messages database exists
// only on macOS; here the search answers a failed record saying so.
using IMessageSearch =
    std::function<nlohmann::ordered_json(const std::string& query, std::optional<std::uint32_t>)>;
void set_imessage_search(IMessageSearch search);
nlohmann::ordered_json imessage_unavailable_response();

}  // namespace zentova::commands
