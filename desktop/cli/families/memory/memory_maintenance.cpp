// `memory sleep`, `organize`, `delete-many`, `clear-all` and `ingest`.

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/cli/families/memory/memory_family_parts.hpp"
#include "desktop/commands/memory/memory_commands.hpp"

namespace zentova::cli::memory_cli {
namespace {

using core::JsonCursor;

constexpr std::string_view kDeleteManyLabel = "memory delete-many request";
constexpr std::string_view kBrowserScanLabel = "memory ingest browser scan request";

struct MemoryDeleteManyPayload {
  std::vector<std::string> ids;
  std::optional<bool> hard_delete;
};

CliResult<MemoryDeleteManyPayload> decode_delete_many(const Json& value) {
  return core::read_json_value(value, [](const JsonCursor& cursor) {
    auto record = cursor.record("struct MemoryDeleteManyPayload", {"ids", "hardDelete"});
    MemoryDeleteManyPayload payload;
    payload.ids =
        record.required("ids").sequence_of([](const JsonCursor& item) { return item.string(); });
    payload.hard_delete = record.optional("hardDelete", &JsonCursor::boolean);
    return payload;
  });
}

CliResult<MemoryIngestBrowserHistoryScanInput> decode_browser_scan(const Json& value) {
  return core::read_json_value(value, [](const JsonCursor& cursor) {
    auto record =
        cursor.record("struct MemoryIngestBrowserHistoryScanInput", {"days", "maxCandidates"});
    MemoryIngestBrowserHistoryScanInput input;
    input.days = record.optional("days", &JsonCursor::u32);
    input.max_candidates = record.optional("maxCandidates", &JsonCursor::usize);
    return input;
  });
}

CliCommandResponse ingest_run_record(const CliCommand& command, const MemoryCliBackend& backend,
                                     std::size_t position) {
  auto id = required_positional_or_flag(command, position, "--id");
  if (!id) return CliCommandResponse::error(command, id.error());
  return record_or_error(command, backend.get_memory_ingest_run(*id));
}

CliCommandResponse ingest_runs(const CliCommand& command, const MemoryCliBackend& backend) {
  const std::string_view action =
      command.args.size() > 2 ? std::string_view(command.args[2]) : std::string_view("list");
  if (action == "list") {
    auto runs = backend.list_memory_ingest_runs();
    if (!runs) return CliCommandResponse::error(command, runs.error());
    return CliCommandResponse::ok(command, Json{{"runs", json_array(std::move(*runs))}});
  }
  if (action == "get") return ingest_run_record(command, backend, 3);
  if (action == "restart") {
    auto id = required_positional_or_flag(command, 3, "--id");
    if (!id) return CliCommandResponse::error(command, id.error());
    auto run = backend.restart_memory_ingest_run_and_wait(*id);
    if (!run) return CliCommandResponse::error(command, run.error());
    backend.invalidate_and_warm_memory_snapshot_cache();
    return CliCommandResponse::ok(command, std::move(*run));
  }
  if (action == "delete") {
    if (auto refused = require_cli_yes(
            command, "memory ingest runs delete requires --yes to avoid accidental deletion.")) {
      return *refused;
    }
    auto id = required_positional_or_flag(command, 3, "--id");
    if (!id) return CliCommandResponse::error(command, id.error());
    auto deleted = backend.delete_memory_ingest_run(*id);
    if (!deleted) return CliCommandResponse::error(command, deleted.error());
    return CliCommandResponse::ok(command, Json{{"id", *id}, {"deleted", true}});
  }
  return CliCommandResponse::error(command, "Unknown memory ingest runs command '" +
                                                std::string(action) +
                                                "'. Expected list, get, restart, or delete.");
}

CliCommandResponse browser_scan(const CliCommand& command, const MemoryCliBackend& backend) {
  auto input = read_cli_json_payload<MemoryIngestBrowserHistoryScanInput>(
      command, kBrowserScanLabel, decode_browser_scan);
  if (!input) return CliCommandResponse::error(command, input.error());
  return record_or_error(command, run_on_worker("Memory ingest browser scan", [&backend, &input] {
                           return backend.scan_memory_ingest_browser_history(*input);
                         }));
}

}  // namespace

CliCommandResponse execute_memory_sleep_command(const CliCommand& command) {
  const std::string_view word =
      command.args.size() > 1 ? std::string_view(command.args[1]) : std::string_view("status");
  if (word != "status" && word != "tick" && word != "enable" && word != "disable") {
    return CliCommandResponse::error(command, "Unknown memory sleep command '" + std::string(word) +
                                                  "'. Expected status, tick, enable, or disable.");
  }
  return CliCommandResponse::error(command, std::string(commands::memory::kSleepUnavailable));
}

CliCommandResponse execute_memory_organize_command(const CliCommand& command,
                                                   const MemoryCliBackend& backend) {
  auto report = run_on_worker("Memory organizer", [&backend] { return backend.organize_memory(); });
  if (!report) return CliCommandResponse::error(command, report.error());
  backend.invalidate_and_warm_memory_snapshot_cache();
  return CliCommandResponse::ok(command, std::move(*report));
}

CliCommandResponse execute_memory_delete_many_command(const CliCommand& command,
                                                      const MemoryCliBackend& backend) {
  if (auto refused = require_cli_yes(
          command, "memory delete-many requires --yes to avoid accidental deletion.")) {
    return *refused;
  }
  std::optional<MemoryDeleteManyPayload> payload;
  if (has_json_payload_arg(command)) {
    auto read = read_cli_json_payload<MemoryDeleteManyPayload>(command, kDeleteManyLabel,
                                                               decode_delete_many);
    if (!read) return CliCommandResponse::error(command, read.error());
    payload = std::move(*read);
  }
  std::vector<std::string> requested;
  if (auto flag_ids = comma_flag_values(command.args, "--ids")) {
    requested = std::move(*flag_ids);
  } else if (payload) {
    requested = payload->ids;
  } else {
    return CliCommandResponse::error(
        command, "memory delete-many requires --ids ID1,ID2 or a JSON payload with ids.");
  }
  std::vector<std::string> ids;
  for (const auto& id : requested) {
    auto trimmed = core::trim(id);
    if (!trimmed.empty()) ids.push_back(std::move(trimmed));
  }
  if (ids.empty()) {
    return CliCommandResponse::error(command,
                                     "memory delete-many requires at least one non-empty id.");
  }
  const bool hard =
      has_flag(command.args, "--hard") || (payload && payload->hard_delete.value_or(false));
  auto deleted = backend.delete_memories(ids, hard);
  if (!deleted) return CliCommandResponse::error(command, deleted.error());
  // "count" is how many ids were asked for, not how many the service reported.
  const std::size_t count = ids.size();
  return CliCommandResponse::ok(
      command, Json{{"ids", std::move(ids)}, {"count", count}, {"hardDelete", hard}});
}

CliCommandResponse execute_memory_clear_all_command(const CliCommand& command,
                                                    const MemoryCliBackend& backend) {
  if (auto refused = require_cli_yes(
          command, "memory clear-all requires --yes to avoid accidental deletion.")) {
    return *refused;
  }
  const bool hard = has_flag(command.args, "--hard");
  auto cleared = backend.clear_all_memories(hard);
  if (!cleared) return CliCommandResponse::error(command, cleared.error());
  return CliCommandResponse::ok(command, Json{{"cleared", true}, {"hardDelete", hard}});
}

CliCommandResponse execute_memory_ingest_command(const CliCommand& command,
                                                 const MemoryCliBackend& backend) {
  const std::string_view group =
      command.args.size() > 1 ? std::string_view(command.args[1]) : std::string_view("runs");
  if (group == "runs") return ingest_runs(command, backend);
  if (group == "run-status") return ingest_run_record(command, backend, 2);
  if (group == "browser-scan") return browser_scan(command, backend);
  return CliCommandResponse::error(command, "Unknown memory ingest command '" + std::string(group) +
                                                "'. Expected runs, run-status, or browser-scan.");
}

}  // namespace zentova::cli::memory_cli
