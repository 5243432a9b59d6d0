#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

// The ledger of headless chat sessions: one JSON file per session (status, provider, model,
// working directory, the process running it, times and a numbered event log) that separate
// command-line invocations share. Every read-modify-write runs under the record's store lock
// (in-process mutex plus flock), so a stop recorded by another process is never overwritten.
//
// Events appended during a turn are buffered and written at most every 250 ms, and always before
// a status change or a read; a flush re-reads the record and appends after what is there, so the
// sequence numbers stay consecutive and nothing another process wrote is lost.
namespace zentova::app::headless_chat {

enum class SessionStatus : std::uint8_t {
  Prewarmed,
  Running,
  StopRequested,
  Completed,
  Failed,
  Closed
};
std::string_view session_status_text(SessionStatus status);

enum class StopEffect : std::uint8_t { MissingLedger, AlreadyFinished, CurrentProcess, IntentOnly };
std::string_view stop_effect_text(StopEffect effect);

struct SessionEvent {
  std::uint64_t sequence = 0;
  std::int64_t timestamp = 0;
  std::string type;
  nlohmann::json payload;
};

struct SessionRecord {
  std::string session_id;
  SessionStatus status = SessionStatus::Prewarmed;
  std::optional<std::string> provider_id;
  std::optional<std::string> model_id;
  std::optional<std::string> working_dir;
  std::optional<std::uint32_t> process_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> closed_at;
  std::vector<SessionEvent> events;
};

struct StopResult {
  std::string session_id;
  bool found = false;
  std::optional<SessionStatus> status;
  StopEffect effect = StopEffect::MissingLedger;
};

// Keys in file order; absent optional keys left out.
nlohmann::ordered_json record_to_json(const SessionRecord& record);
// {"sequence", "timestamp", "type", "payload"}.
nlohmann::ordered_json event_to_json(const SessionEvent& event);
// {"sessionId", "found", "status", "stopEffect"}.
nlohmann::ordered_json stop_result_to_json(const StopResult& result);
// Reads a stored record: "Invalid headless chat session ledger: ..." or
// "Unsupported headless chat session schema version N".
Result<SessionRecord, std::string> parse_record(std::string_view text);

// Trimmed; "Headless chat session id cannot be empty." or "Headless chat session id may only
// contain letters, numbers, '.', '_', ':', or '-'.".
Result<std::string, std::string> sanitize_session_id(std::string_view id);

class HeadlessChatSessionService {
 public:
  // ZENTOVA_HEADLESS_CHAT_SESSION_DIR, else ~/.zentova/headless_chat_sessions.
  static std::filesystem::path default_dir();

  explicit HeadlessChatSessionService(std::filesystem::path dir,
                                      std::chrono::milliseconds flush_interval = kFlushInterval);
  ~HeadlessChatSessionService();
  HeadlessChatSessionService(const HeadlessChatSessionService&) = delete;
  HeadlessChatSessionService& operator=(const HeadlessChatSessionService&) = delete;

  static constexpr std::chrono::milliseconds kFlushInterval{250};

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path record_path(const std::string& sanitized_id) const;

  Result<SessionRecord, std::string> prewarm(std::string_view id, const std::string& provider_id,
                                             const std::string& model_id,
                                             const std::optional<std::string>& working_dir);
  Result<SessionRecord, std::string> mark_running(std::string_view id,
                                                  const std::string& provider_id,
                                                  const std::string& model_id,
                                                  const std::optional<std::string>& working_dir);
  Result<StopResult, std::string> request_stop(std::string_view id);
  Result<SessionRecord, std::string> complete(std::string_view id, std::uint64_t response_chars);
  Result<SessionRecord, std::string> fail(std::string_view id, const std::string& error);
  Result<SessionRecord, std::string> close(std::string_view id);
  Result<SessionRecord, std::string> read(std::string_view id);
  // Buffers the event; the first event after a quiet interval is written at once (so a missing
  // session is reported), later ones at the next flush.
  Result<void, std::string> append_event(std::string_view id, std::string type,
                                         nlohmann::json payload);
  // Writes the buffered events of the session now.
  Result<void, std::string> flush(std::string_view id);
  // Flushes the buffered events, then answers the stored status (none without a record).
  Result<std::optional<SessionStatus>, std::string> current_status(std::string_view id);

 private:
  struct Pending {
    std::vector<SessionEvent> events;  // sequence numbers assigned when written
    std::chrono::steady_clock::time_point last_flush{};
  };

  Result<void, std::string> flush_locked(const std::string& id);
  // Sanitises the id, takes the service lock, writes the buffered events of the session, then
  // runs change(id, file, stored record or none, now) under the record's store lock.
  template <class F>
  auto modify(std::string_view raw_id, F&& change);

  std::filesystem::path dir_;
  std::chrono::milliseconds flush_interval_;
  std::mutex mutex_;
  std::map<std::string, Pending> pending_;
};

// The process-wide ledger, created on first use in default_dir().
HeadlessChatSessionService& headless_chat_session_service();

}  // namespace zentova::app::headless_chat
