#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/runtime/cancellation.hpp"

// The bridge to Apple's on-device language model: a Swift script the program writes into the
// temporary folder and runs with the system `swift` tool, one process per request, with one
// JSON request on standard input and one JSON line on standard output.
namespace zentova::infra::apple_fm {

inline constexpr const char* kBridgeScriptFileName = "zentova-apple-foundation-models-bridge.swift";
inline constexpr std::chrono::milliseconds kBridgeTimeout{180'000};

// The script the bridge runs (modes "availability" and "generate").
std::string_view bridge_script_text();

// "/usr/bin/swift" when it is a regular file, else the first "swift" regular file in a PATH
// folder; nothing when there is none.
std::optional<std::filesystem::path> swift_executable();

// TMPDIR when set and not empty, else "/tmp".
std::filesystem::path bridge_temp_dir();

// Writes the script (every call, replacing the old file through a rename, owner-only) and
// returns its path; "Failed to prepare Apple provider bridge: <cause>" on failure.
Result<std::filesystem::path, std::string> ensure_bridge_script();

// One reply line. Missing keys and nulls read alike; unknown keys are ignored; "ok" is required.
struct BridgeResponse {
  bool ok = false;
  std::optional<std::string> text;
  std::optional<bool> available;
  std::optional<std::string> reason;
  std::optional<std::string> message;

  bool operator==(const BridgeResponse&) const = default;
};

Result<BridgeResponse, std::string> parse_bridge_response(std::string_view line);

// Writes the script, runs `swift <script> <mode>` with `request_body` on standard input (closed
// unwritten without one), waits at most `timeout` and reads the reply: standard output when it
// is not blank, else standard error as the error text. The process group is killed at the time
// limit and when `cancel` fires; the exit status is not consulted.
Result<BridgeResponse, std::string> run_bridge(const std::filesystem::path& tool,
                                               const std::optional<std::string>& request_body,
                                               std::string_view mode,
                                               const core::CancellationToken& cancel = {},
                                               std::chrono::milliseconds timeout = kBridgeTimeout);

}  // namespace zentova::infra::apple_fm
