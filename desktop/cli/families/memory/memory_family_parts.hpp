#pragma once

// Shared by the files of the memory family; not for other code.

#include <exception>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/cli/families/memory/memory_family.hpp"

namespace zentova::cli::memory_cli {

using Json = nlohmann::json;

inline Json json_array(std::vector<Json> items) {
  Json out = Json::array();
  for (auto& item : items) out.push_back(std::move(item));
  return out;
}

// The operation's record as the whole result, or its error text.
inline CliCommandResponse record_or_error(const CliCommand& command, CliResult<Json> answer) {
  if (!answer) return CliCommandResponse::error(command, answer.error());
  return CliCommandResponse::ok(command, std::move(*answer));
}

// Runs blocking work on a worker thread and waits for it. A worker that cannot be started or
// ends by an exception gives "<what> failed to join: <cause>".
template <class F>
CliResult<Json> run_on_worker(std::string_view what, F&& work) {
  try {
    auto pending = std::async(std::launch::async, std::forward<F>(work));
    return pending.get();
  } catch (const std::exception& error) {
    return tl::make_unexpected(std::string(what) + " failed to join: " + error.what());
  } catch (...) {
    return tl::make_unexpected(std::string(what) + " failed to join: unknown error");
  }
}

// `sleep`, `organize`, `delete-many`, `clear-all`, `ingest`.
CliCommandResponse execute_memory_sleep_command(const CliCommand& command);
CliCommandResponse execute_memory_organize_command(const CliCommand& command,
                                                   const MemoryCliBackend& backend);
CliCommandResponse execute_memory_delete_many_command(const CliCommand& command,
                                                      const MemoryCliBackend& backend);
CliCommandResponse execute_memory_clear_all_command(const CliCommand& command,
                                                    const MemoryCliBackend& backend);
CliCommandResponse execute_memory_ingest_command(const CliCommand& command,
                                                 const MemoryCliBackend& backend);

}  // namespace zentova::cli::memory_cli
