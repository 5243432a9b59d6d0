#pragma once

#include "desktop/commands/command_table.hpp"

namespace zentova::commands {

// voice_control_create_thread, voice_control_list_threads, voice_control_read_thread,
// voice_control_send_thread_message, voice_control_wait_thread.
void register_voice_control_commands(CommandTable& table);

namespace voice_control {
// The wait limit for a given timeoutMs: 60000 when absent, else held within 1000..300000.
std::uint64_t wait_limit_ms(std::optional<std::uint64_t> timeout_ms);
}  // namespace voice_control

}  // namespace zentova::commands
