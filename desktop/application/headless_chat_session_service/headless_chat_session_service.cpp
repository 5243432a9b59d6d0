#include "desktop/application/headless_chat_session_service/headless_chat_session_service.hpp"

#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <system_error>

#include "core/fs/atomic_write.hpp"
#include "core/fs/paths.hpp"
#include "core/fs/private_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/store_lock.hpp"
#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"

namespace zentova::app::headless_chat {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::array<std::pair<std::string_view, SessionStatus>, 6> kStatuses = {{
    {"prewarmed", SessionStatus::Prewarmed},
    {"running", SessionStatus::Running},
    {"stop_requested", SessionStatus::StopRequested},
    {"completed", SessionStatus::Completed},
    {"failed", SessionStatus::Failed},
    {"closed", SessionStatus::Closed},
}};

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint32_t current_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::string missing_text(const std::string& id) {
  return "Headless chat session '" + id + "' does not exist.";
}

json optional_text(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

std::uint64_t next_sequence(const SessionRecord& record) {
  if (record.events.empty()) return 1;
  const std::uint64_t last = record.events.back().sequence;
  return last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
}

void push_event(SessionRecord& record, std::string type, json payload, std::int64_t timestamp) {
  SessionEvent event;
  event.sequence = next_sequence(record);
  event.timestamp = timestamp;
  event.type = std::move(type);
  event.payload = std::move(payload);
  record.events.push_back(std::move(event));
}

Result<std::optional<SessionRecord>, std::string> read_record_from_path(
    const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::optional<SessionRecord>();
  auto text = core::read_file(path);
  if (!text) {
    if (!std::filesystem::exists(path, ec)) return std::optional<SessionRecord>();
    return tl::unexpected("Failed to read headless chat session: " + text.error());
  }
  auto record = parse_record(*text);
  if (!record) return tl::unexpected(std::move(record.error()));
  return std::optional<SessionRecord>(std::move(*record));
}

}  // namespace

std::string_view session_status_text(SessionStatus status) {
  for (const auto& [name, value] : kStatuses) {
    if (value == status) return name;
  }
  return "failed";
}

std::string_view stop_effect_text(StopEffect effect) {
  switch (effect) {
    case StopEffect::MissingLedger:
      return "missing_ledger";
    case StopEffect::AlreadyFinished:
      return "already_finished";
    case StopEffect::CurrentProcess:
      return "current_process";
    case StopEffect::IntentOnly:
      return "intent_only";
  }
  return "intent_only";
}

ordered_json event_to_json(const SessionEvent& event) {
  ordered_json out;
  out["sequence"] = event.sequence;
  out["timestamp"] = event.timestamp;
  out["type"] = event.type;
  out["payload"] = core::to_ordered_json(event.payload);
  return out;
}

ordered_json record_to_json(const SessionRecord& record) {
  ordered_json out;
  out["schemaVersion"] = 1;
  out["sessionId"] = record.session_id;
  out["status"] = session_status_text(record.status);
  if (record.provider_id) out["providerId"] = *record.provider_id;
  if (record.model_id) out["modelId"] = *record.model_id;
  if (record.working_dir) out["workingDir"] = *record.working_dir;
  if (record.process_id) out["processId"] = *record.process_id;
  out["createdAt"] = record.created_at;
  out["updatedAt"] = record.updated_at;
  if (record.closed_at) out["closedAt"] = *record.closed_at;
  ordered_json events = ordered_json::array();
  for (const auto& event : record.events) events.push_back(event_to_json(event));
  out["events"] = std::move(events);
  return out;
}

ordered_json stop_result_to_json(const StopResult& result) {
  ordered_json out;
  out["sessionId"] = result.session_id;
  out["found"] = result.found;
  out["status"] =
      result.status ? ordered_json(session_status_text(*result.status)) : ordered_json(nullptr);
  out["stopEffect"] = stop_effect_text(result.effect);
  return out;
}

Result<SessionRecord, std::string> parse_record(std::string_view text) {
  std::optional<std::uint64_t> version;
  auto read = core::read_json_text(text, [&](const core::JsonCursor& cursor) {
    SessionRecord record;
    auto rec =
        cursor.record("struct HeadlessChatSessionRecord",
                      {"schemaVersion", "sessionId", "status", "providerId", "modelId",
                       "workingDir", "processId", "createdAt", "updatedAt", "closedAt", "events"});
    version = rec.required("schemaVersion").u64();
    record.session_id = rec.required("sessionId").string();
    record.status = rec.required("status").enumeration(kStatuses, SessionStatus::Failed);
    record.provider_id = rec.optional("providerId", &core::JsonCursor::string);
    record.model_id = rec.optional("modelId", &core::JsonCursor::string);
    record.working_dir = rec.optional("workingDir", &core::JsonCursor::string);
    record.process_id =
        rec.optional("processId", [](const core::JsonCursor& c) { return c.u32(); });
    record.created_at = rec.required("createdAt").i64();
    record.updated_at = rec.required("updatedAt").i64();
    record.closed_at = rec.optional("closedAt", [](const core::JsonCursor& c) { return c.i64(); });
    if (auto events = rec.optional("events")) {
      record.events = events->sequence_of([](const core::JsonCursor& item) {
        auto fields = item.record("struct HeadlessChatSessionEvent",
                                  {"sequence", "timestamp", "type", "payload"});
        SessionEvent event;
        event.sequence = fields.required("sequence").u64();
        event.timestamp = fields.required("timestamp").i64();
        event.type = fields.required("type").string();
        event.payload = fields.required("payload").value();
        return event;
      });
    }
    return record;
  });
  if (!read) return tl::unexpected("Invalid headless chat session ledger: " + read.error());
  if (version && *version != 1) {
    return tl::unexpected("Unsupported headless chat session schema version " +
                          std::to_string(*version));
  }
  return std::move(*read);
}

Result<std::string, std::string> sanitize_session_id(std::string_view id) {
  std::string trimmed = core::trim(id);
  if (trimmed.empty())
    return tl::unexpected(std::string("Headless chat session id cannot be empty."));
  for (const char c : trimmed) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == ':' || c == '-';
    if (!ok) {
      return tl::unexpected(std::string(
          "Headless chat session id may only contain letters, numbers, '.', '_', ':', or '-'."));
    }
  }
  return trimmed;
}

std::filesystem::path HeadlessChatSessionService::default_dir() {
  if (const char* dir = std::getenv("ZENTOVA_HEADLESS_CHAT_SESSION_DIR"); dir && *dir) {
    return std::filesystem::path(dir);
  }
  return core::zentova_data_dir() / "headless_chat_sessions";
}

HeadlessChatSessionService::HeadlessChatSessionService(std::filesystem::path dir,
                                                       std::chrono::milliseconds flush_interval)
    : dir_(std::move(dir)), flush_interval_(flush_interval) {}

HeadlessChatSessionService::~HeadlessChatSessionService() {
  std::lock_guard lock(mutex_);
  for (auto& [id, pending] : pending_) (void)flush_locked(id);
}

std::filesystem::path HeadlessChatSessionService::record_path(
    const std::string& sanitized_id) const {
  return dir_ / (sanitized_id + ".json");
}

namespace {

// Runs one read-modify-write of a record under its store lock. `change` gets the stored record
// (or none) and the current time, and answers Result<T>; it writes through `write`.
struct LedgerFile {
  std::filesystem::path dir;
  std::filesystem::path path;

  Result<void, std::string> write(SessionRecord& record, const std::string& id,
                                  std::int64_t now) const {
    record.session_id = id;
    record.updated_at = now;
    const std::filesystem::path root =
        std::getenv("ZENTOVA_HEADLESS_CHAT_SESSION_DIR") != nullptr ? dir : dir.parent_path();
    if (auto made = core::create_private_dirs(dir, root); !made) {
      return tl::unexpected("Failed to create session ledger dir: " + made.error());
    }
    auto text = core::dump_storable_json(record_to_json(record), 2);
    if (!text) return tl::unexpected("Failed to encode headless chat session: " + text.error());
    if (auto written = core::atomic_write(path, *text, 0600); !written) {
      return tl::unexpected("Failed to replace session ledger: " + written.error().to_string());
    }
    return {};
  }
};

template <class F>
auto under_store_lock(const LedgerFile& file, F&& body) {
  const std::filesystem::path root = std::getenv("ZENTOVA_HEADLESS_CHAT_SESSION_DIR") != nullptr
                                         ? file.dir
                                         : file.dir.parent_path();
  using R = std::invoke_result_t<F&>;
  if (auto made = core::create_private_dirs(file.dir, root); !made) {
    return R(tl::unexpected("Failed to create session ledger dir: " + made.error()));
  }
  return core::with_store_lock(file.path, std::forward<F>(body));
}

}  // namespace

Result<void, std::string> HeadlessChatSessionService::flush_locked(const std::string& id) {
  auto found = pending_.find(id);
  if (found == pending_.end()) return {};
  found->second.last_flush = std::chrono::steady_clock::now();
  if (found->second.events.empty()) return {};
  std::vector<SessionEvent> events = std::move(found->second.events);
  found->second.events.clear();
  const LedgerFile file{dir_, record_path(id)};
  return under_store_lock(file, [&]() -> Result<void, std::string> {
    auto stored = read_record_from_path(file.path);
    if (!stored) return tl::unexpected(std::move(stored.error()));
    if (!*stored) return tl::unexpected(missing_text(id));
    SessionRecord record = std::move(**stored);
    for (auto& event : events) {
      push_event(record, std::move(event.type), std::move(event.payload), event.timestamp);
    }
    return file.write(record, id, now_seconds());
  });
}

template <class F>
auto HeadlessChatSessionService::modify(std::string_view raw_id, F&& change) {
  using R = std::invoke_result_t<F&, const std::string&, const LedgerFile&,
                                 std::optional<SessionRecord>, std::int64_t>;
  auto id = sanitize_session_id(raw_id);
  if (!id) return R(tl::unexpected(std::move(id.error())));
  std::lock_guard lock(mutex_);
  // Buffered events of the session go first, so they keep their place before the change.
  (void)flush_locked(*id);
  const LedgerFile file{dir_, record_path(*id)};
  return under_store_lock(file, [&]() {
    auto stored = read_record_from_path(file.path);
    if (!stored) return R(tl::unexpected(std::move(stored.error())));
    return change(*id, file, std::move(*stored), now_seconds());
  });
}

namespace {

Result<SessionRecord, std::string> start_run(const LedgerFile& file, const std::string& id,
                                             std::optional<SessionRecord> stored, std::int64_t now,
                                             SessionStatus status, const std::string& provider_id,
                                             const std::string& model_id,
                                             const std::optional<std::string>& working_dir) {
  SessionRecord record;
  if (stored) {
    record = std::move(*stored);
  } else {
    record.session_id = id;
    record.created_at = now;
  }
  const bool running = status == SessionStatus::Running;
  record.status = status;
  record.provider_id = provider_id;
  record.model_id = model_id;
  record.working_dir = working_dir;
  record.process_id = running ? std::optional<std::uint32_t>(current_pid()) : std::nullopt;
  record.closed_at.reset();
  json payload = {{"modelId", model_id},
                  {"providerId", provider_id},
                  {"workingDir", optional_text(working_dir)}};
  if (running) {
    payload["processId"] = current_pid();
  } else {
    payload["runtimeRetention"] = "setup_only";
  }
  push_event(record, running ? "run_started" : "prewarmed", std::move(payload), now);
  if (auto written = file.write(record, id, now); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  return record;
}

}  // namespace

Result<SessionRecord, std::string> HeadlessChatSessionService::prewarm(
    std::string_view raw_id, const std::string& provider_id, const std::string& model_id,
    const std::optional<std::string>& working_dir) {
  return modify(raw_id, [&](const std::string& id, const LedgerFile& file,
                            std::optional<SessionRecord> stored, std::int64_t now) {
    return start_run(file, id, std::move(stored), now, SessionStatus::Prewarmed, provider_id,
                     model_id, working_dir);
  });
}

Result<SessionRecord, std::string> HeadlessChatSessionService::mark_running(
    std::string_view raw_id, const std::string& provider_id, const std::string& model_id,
    const std::optional<std::string>& working_dir) {
  return modify(raw_id, [&](const std::string& id, const LedgerFile& file,
                            std::optional<SessionRecord> stored, std::int64_t now) {
    return start_run(file, id, std::move(stored), now, SessionStatus::Running, provider_id,
                     model_id, working_dir);
  });
}

Result<StopResult, std::string> HeadlessChatSessionService::request_stop(std::string_view raw_id) {
  return modify(
      raw_id,
      [&](const std::string& id, const LedgerFile& file, std::optional<SessionRecord> stored,
          std::int64_t now) -> Result<StopResult, std::string> {
        StopResult result;
        result.session_id = id;
        if (!stored) return result;
        SessionRecord record = std::move(*stored);
        std::optional<std::uint32_t> process = record.process_id;
        switch (record.status) {
          case SessionStatus::Completed:
          case SessionStatus::Failed:
          case SessionStatus::Closed:
            result.effect = StopEffect::AlreadyFinished;
            break;
          default:
            record.status = SessionStatus::StopRequested;
            if (record.process_id && *record.process_id == current_pid()) {
              result.effect = StopEffect::CurrentProcess;
              process = current_pid();
            } else {
              result.effect = StopEffect::IntentOnly;
            }
            break;
        }
        push_event(record, "stop_requested",
                   {{"effect", stop_effect_text(result.effect)},
                    {"processId", process ? json(*process) : json(nullptr)}},
                   now);
        if (auto written = file.write(record, id, now); !written) {
          return tl::unexpected(std::move(written.error()));
        }
        result.found = true;
        result.status = record.status;
        return result;
      });
}

namespace {

Result<SessionRecord, std::string> finish(const LedgerFile& file, const std::string& id,
                                          std::optional<SessionRecord> stored, std::int64_t now,
                                          SessionStatus status, const char* type, json payload) {
  if (!stored) return tl::unexpected(missing_text(id));
  SessionRecord record = std::move(*stored);
  record.status = status;
  record.process_id.reset();
  push_event(record, type, std::move(payload), now);
  if (auto written = file.write(record, id, now); !written) {
    return tl::unexpected(std::move(written.error()));
  }
  return record;
}

}  // namespace

Result<SessionRecord, std::string> HeadlessChatSessionService::complete(
    std::string_view raw_id, std::uint64_t response_chars) {
  return modify(raw_id, [&](const std::string& id, const LedgerFile& file,
                            std::optional<SessionRecord> stored, std::int64_t now) {
    return finish(file, id, std::move(stored), now, SessionStatus::Completed, "run_completed",
                  {{"responseChars", response_chars}});
  });
}

Result<SessionRecord, std::string> HeadlessChatSessionService::fail(std::string_view raw_id,
                                                                    const std::string& error) {
  return modify(raw_id, [&](const std::string& id, const LedgerFile& file,
                            std::optional<SessionRecord> stored, std::int64_t now) {
    return finish(file, id, std::move(stored), now, SessionStatus::Failed, "run_failed",
                  {{"error", error}});
  });
}

Result<SessionRecord, std::string> HeadlessChatSessionService::close(std::string_view raw_id) {
  auto closed =
      modify(raw_id,
             [&](const std::string& id, const LedgerFile& file, std::optional<SessionRecord> stored,
                 std::int64_t now) -> Result<SessionRecord, std::string> {
               if (!stored) return tl::unexpected(missing_text(id));
               SessionRecord record = std::move(*stored);
               record.status = SessionStatus::Closed;
               record.closed_at = now;
               record.updated_at = now;
               record.process_id.reset();
               push_event(record, "closed", json::object(), now);
               pending_.erase(id);
               std::error_code ec;
               if (!std::filesystem::remove(file.path, ec) && ec) {
                 return tl::unexpected("Failed to remove headless chat session: " + ec.message());
               }
               return record;
             });
  return closed;
}

Result<SessionRecord, std::string> HeadlessChatSessionService::read(std::string_view raw_id) {
  return modify(raw_id,
                [&](const std::string& id, const LedgerFile&, std::optional<SessionRecord> stored,
                    std::int64_t) -> Result<SessionRecord, std::string> {
                  if (!stored) return tl::unexpected(missing_text(id));
                  return std::move(*stored);
                });
}

Result<void, std::string> HeadlessChatSessionService::append_event(std::string_view raw_id,
                                                                   std::string type, json payload) {
  auto id = sanitize_session_id(raw_id);
  if (!id) return tl::unexpected(std::move(id.error()));
  std::lock_guard lock(mutex_);
  Pending& pending = pending_[*id];
  SessionEvent event;
  event.timestamp = now_seconds();
  event.type = std::move(type);
  event.payload = std::move(payload);
  pending.events.push_back(std::move(event));
  if (std::chrono::steady_clock::now() - pending.last_flush < flush_interval_) return {};
  return flush_locked(*id);
}

Result<void, std::string> HeadlessChatSessionService::flush(std::string_view raw_id) {
  auto id = sanitize_session_id(raw_id);
  if (!id) return tl::unexpected(std::move(id.error()));
  std::lock_guard lock(mutex_);
  return flush_locked(*id);
}

Result<std::optional<SessionStatus>, std::string> HeadlessChatSessionService::current_status(
    std::string_view raw_id) {
  return modify(raw_id,
                [&](const std::string&, const LedgerFile&, std::optional<SessionRecord> stored,
                    std::int64_t) -> Result<std::optional<SessionStatus>, std::string> {
                  if (!stored) return std::optional<SessionStatus>();
                  return std::optional<SessionStatus>(stored->status);
                });
}

HeadlessChatSessionService& headless_chat_session_service() {
  static HeadlessChatSessionService service(HeadlessChatSessionService::default_dir());
  return service;
}

}  // namespace zentova::app::headless_chat
