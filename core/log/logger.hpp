#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zentova::core {

// Capacity of the queue between record() and the database writer thread.
inline constexpr std::size_t LOG_QUEUE_CAPACITY = 4096;

// "/tmp/zentova.log".
const std::string& default_log_path();

// Trims, upper-cases ASCII and maps to one of INFO, WARN, ERROR, DEBUG, TRACE ("WARNING" is
// WARN; anything else is INFO).
std::string normalize_log_level(std::string_view level);

// The one log writer of the program. Cheap to create; every component makes its own.
// record() appends "[LEVEL] message" to the text log, queues the entry for the SQLite log
// database without ever blocking, and forwards it to tracing unless switched off. It never
// fails and never throws.
class Logger {
 public:
  // Text log path: ZENTOVA_LOG_PATH trimmed when set and not blank, else default_log_path().
  Logger();
  explicit Logger(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  void record(std::string_view level, std::string_view message) const;

 private:
  std::string path_;
};

// Writes out what is queued for the log database, waiting at most `timeout`. main() calls it
// before returning; an atexit hook does the same with a short bound, so short command-line
// runs keep their records.
void flush_logs_at_exit(std::chrono::milliseconds timeout);

// Whether records go to tracing: APP_LOGGER_FORWARD_TO_TRACING unset (or not UTF-8) means yes;
// set to "", "0", "no", "off" or "false" (any case, blanks around) means no; anything else yes.
bool log_forward_to_tracing_enabled();

enum class TracingLevel { Error, Warn, Info, Debug, Trace };

// Receives forwarded records (target "zentova.logger"). The telemetry subsystem installs one;
// until then forwarding does nothing. The hook decides its own level filter and must be
// cheap and must not throw.
using TracingForwardHook =
    std::function<void(TracingLevel level, std::string_view target, std::string_view message)>;
void set_tracing_forward_hook(TracingForwardHook hook);

// Hands one record to the installed hook, if any (trace events use it with their own target).
void forward_trace_record(TracingLevel level, std::string_view target, std::string_view message);

// The front end's log entry point: "[frontend][<window>][<context>] <message>", "unknown" for a
// missing window or context; level "warn" (any case) records WARN, "error" ERROR, all else INFO.
void log_frontend_event(std::string_view level, std::string_view message,
                        std::optional<std::string_view> context,
                        std::optional<std::string_view> window);

}  // namespace zentova::core
