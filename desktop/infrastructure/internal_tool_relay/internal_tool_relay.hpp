#pragma once

// The internal tool relay: a small HTTP server on 127.0.0.1 (a port chosen at every start)
// through which bridge processes ask the running application for the tools only it can
// perform. A per-start token guards it: it lives only in memory and in the environment of the
// bridges the application launches. The listener is TCP on loopback, so no file mode can guard
// it; the token is the guard.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/infrastructure/internal_tool_relay/relay_protocol.hpp"

namespace zentova::infra::relay {

// Bodies of authorised calls larger than this are refused with 413 before they are read whole.
inline constexpr std::size_t kRelayMaxBodyBytes = 16 * 1024 * 1024;
// Workers serving requests: enough that long polls (a sub-agent wait of up to a minute) leave
// room for short calls; further connections queue.
inline constexpr std::size_t kRelayWorkerThreads = 64;

// How the application runs the relayed tools. Each member left empty answers its group's
// "not available yet" text as a tool failure.
struct InternalToolRelayServices {
  // Browser View and app control: (tool, input, working_dir) -> output.
  std::function<InternalToolRelayResponse(std::string_view, const core::Json&,
                                          const std::optional<std::string>&)>
      execute_app_tool;
  // Screen guide: (tool, input) -> output.
  std::function<InternalToolRelayResponse(std::string_view, const core::Json&)> guide;
  // Sub-agents: (tool, input, conversation id, AWS profile, AWS region) -> output.
  std::function<InternalToolRelayResponse(
      std::string_view, const core::Json&, const std::optional<std::string>&,
      const std::optional<std::string>&, const std::optional<std::string>&)>
      subagent;
};

// The services the application's relay uses; set them before the relay starts.
void set_internal_tool_relay_services(InternalToolRelayServices services);
// The default: the built-in tool executor for app tools, not-available answers for the rest.
InternalToolRelayServices default_internal_tool_relay_services();

// One answer of the relay.
struct RelayReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
};

// The checks made from the request line and headers alone, before any body byte is read:
// path, method, token. Returns the refusal, or nothing when the call is authorised.
std::optional<RelayReply> relay_precheck(
    std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view token);
// The authorised call: the body read, the tool checked and run.
RelayReply relay_handle_authorised(std::string_view body,
                                   const InternalToolRelayServices& services);

// Compares a presented token with the relay's in constant time (after the length test).
bool relay_token_matches(std::string_view presented, std::string_view token);
// 32 lower-case hex characters from the operating system's random source.
std::string generate_relay_token();

// Starts the relay (nothing when it already runs). Errors: "Failed to bind internal tool relay
// listener: ...", "Failed to read internal tool relay address: ...", "Failed to start internal
// tool relay server: ...".
Result<void, std::string> start_internal_tool_relay();
// Stops the listener and joins its workers; nothing when it does not run.
void shutdown_internal_tool_relay();
// Both relay variables while the relay runs, empty otherwise.
std::map<std::string, std::string> internal_tool_relay_env();

}  // namespace zentova::infra::relay
