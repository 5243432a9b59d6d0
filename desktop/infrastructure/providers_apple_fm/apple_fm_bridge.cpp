#include "desktop/infrastructure/providers_apple_fm/apple_fm_bridge.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "core/fs/atomic_write.hpp"
#include "core/json/reader.hpp"
#include "core/process/process.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::apple_fm {

namespace {

// Whatever a misbehaving bridge prints, a reply is one short line.
constexpr std::size_t kOutputCap = 4 * 1024 * 1024;

constexpr std::string_view kBridgeScript = R"swift(import Foundation
import FoundationModels

struct BridgeRequest: Decodable {
    let instructions: String?
    let prompt: String?
    let maxResponseTokens: Int?
}

struct BridgeResponse: Encodable {
    let ok: Bool
    var text: String? = nil
    var available: Bool? = nil
    var reason: String? = nil
    var message: String? = nil
}

func emit(_ response: BridgeResponse) {
    let encoder = JSONEncoder()
    encoder.outputFormatting = [.withoutEscapingSlashes]
    if let data = try? encoder.encode(response), let line = String(data: data, encoding: .utf8) {
        print(line)
    } else {
        print("{\"ok\":false,\"text\":null,\"available\":null,\"reason\":\"encoding_failed\",\"message\":\"Failed to encode Apple Foundation Models bridge response.\"}")
    }
    fflush(stdout)
}

func availabilityState() -> (available: Bool, reason: String?, message: String?) {
    switch SystemLanguageModel.default.availability {
    case .available:
        return (true, nil, nil)
    case .unavailable(let reason):
        return (false, String(describing: reason), "Apple Intelligence is not ready on this Mac.")
    @unknown default:
        return (false, "unknown", "Apple Intelligence availability is unknown on this Mac.")
    }
}

let arguments = CommandLine.arguments
let mode = arguments.count > 1 ? arguments[1] : "availability"

if mode == "availability" {
    let state = availabilityState()
    emit(BridgeResponse(ok: true, available: state.available, reason: state.reason, message: state.message))
    exit(0)
}

if mode != "generate" {
    emit(BridgeResponse(ok: false, reason: "unsupported_mode", message: "Unsupported Apple Foundation Models bridge mode."))
    exit(2)
}

let state = availabilityState()
if !state.available {
    emit(BridgeResponse(ok: false, available: false, reason: state.reason, message: state.message))
    exit(0)
}

let input = FileHandle.standardInput.readDataToEndOfFile()
let request: BridgeRequest
do {
    request = try JSONDecoder().decode(BridgeRequest.self, from: input)
} catch {
    emit(BridgeResponse(ok: false, reason: "invalid_request", message: String(describing: error)))
    exit(0)
}

let prompt = (request.prompt ?? "").trimmingCharacters(in: .whitespacesAndNewlines)
if prompt.isEmpty {
    emit(BridgeResponse(ok: false, available: true, reason: "empty_prompt", message: "Prompt is required."))
    exit(0)
}
let instructions = (request.instructions ?? "").trimmingCharacters(in: .whitespacesAndNewlines)
let maximumResponseTokens = request.maxResponseTokens ?? 768

Task {
    do {
        let session = instructions.isEmpty
            ? LanguageModelSession()
            : LanguageModelSession(instructions: instructions)
        let options = GenerationOptions(maximumResponseTokens: maximumResponseTokens)
        let response = try await session.respond(to: prompt, options: options)
        emit(BridgeResponse(ok: true, text: response.content, available: true))
    } catch {
        emit(BridgeResponse(ok: false, available: true, reason: "generation_failed", message: String(describing: error)))
    }
    exit(0)
}
dispatchMain()
)swift";

bool is_existing_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string trimmed_text(std::string_view bytes) { return core::trim(core::to_valid_utf8(bytes)); }

}  // namespace

std::string_view bridge_script_text() { return kBridgeScript; }

std::optional<std::filesystem::path> swift_executable() {
  const std::filesystem::path system_swift = "/usr/bin/swift";
  if (is_existing_regular_file(system_swift)) return system_swift;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view folders(path);
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string_view folder = folders.substr(start, end - start);
    start = end + 1;
    // An empty PATH entry means the current folder.
    const std::filesystem::path candidate =
        std::filesystem::path(folder.empty() ? "." : std::string(folder)) / "swift";
    if (is_existing_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::filesystem::path bridge_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return std::filesystem::path(tmpdir);
  return "/tmp";
}

Result<std::filesystem::path, std::string> ensure_bridge_script() {
  const std::filesystem::path path = bridge_temp_dir() / kBridgeScriptFileName;
  // The temporary folder may be shared with other users: the rename never follows a planted
  // link, and the owner-only file cannot be swapped for other code before `swift` reads it.
  auto written = core::atomic_write(path, kBridgeScript, 0600);
  if (!written) return fail("Failed to prepare Apple provider bridge: " + written.error().detail());
  return path;
}

Result<BridgeResponse, std::string> parse_bridge_response(std::string_view line) {
  return core::read_json_text(
      line,
      [](const core::JsonCursor& cursor) {
        auto record = cursor.record("struct BridgeResponse",
                                    {"ok", "text", "available", "reason", "message"});
        BridgeResponse response;
        response.ok = record.required("ok").boolean();
        response.text = record.optional("text", &core::JsonCursor::string);
        response.available = record.optional("available", &core::JsonCursor::boolean);
        response.reason = record.optional("reason", &core::JsonCursor::string);
        response.message = record.optional("message", &core::JsonCursor::string);
        return response;
      },
      core::JsonMode::Value);
}

Result<BridgeResponse, std::string> run_bridge(const std::filesystem::path& tool,
                                               const std::optional<std::string>& request_body,
                                               std::string_view mode,
                                               const core::CancellationToken& cancel,
                                               std::chrono::milliseconds timeout) {
  auto script = ensure_bridge_script();
  if (!script) return fail(std::move(script.error()));

  core::ProcessSpec spec;
  spec.program = tool.string();
  spec.args = {script->string(), std::string(mode)};
  spec.stdin_data = request_body;
  spec.timeout = timeout;
  spec.output_cap = kOutputCap;
  spec.new_process_group = true;  // the compiler and the script go down with `swift`
  spec.die_with_parent = true;
  auto output = core::run_process(spec, cancel);
  if (!output) {
    return fail("Failed to start Apple Foundation Models bridge '" + tool.string() +
                "': " + output.error());
  }
  if (output->timed_out) return fail(std::string("Apple Foundation Models bridge timed out."));
  if (output->cancelled) return fail(std::string("Apple Foundation Models bridge was cancelled."));

  const std::string stdout_text = trimmed_text(output->stdout_text);
  if (!stdout_text.empty()) {
    auto reply = parse_bridge_response(stdout_text);
    if (!reply) {
      return fail("Failed to parse Apple provider response: " + reply.error() + ": " + stdout_text);
    }
    return reply;
  }
  std::string stderr_text = trimmed_text(output->stderr_text);
  if (!stderr_text.empty()) return fail(std::move(stderr_text));
  return fail(std::string("Apple Foundation Models bridge produced no output."));
}

}  // namespace zentova::infra::apple_fm
