#include "core/log/logger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "core/log/log_sink.hpp"
#include "core/text/text.hpp"

namespace zentova::core {
namespace {

// Records carry tool inputs and outputs and the default path is in a world-writable folder:
// the file is private to the user, a symlink, a hard link or another user's file planted there is
// never written through, and a FIFO there can't block the caller.
void append_text_line(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st {};
  // A second link is someone else's name for the file (a hard link planted at the path).
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
      st.st_nlink == 1) {
    if ((st.st_mode & 077) != 0) ::fchmod(fd, 0600);
    std::string with_newline;
    with_newline.reserve(line.size() + 1);
    with_newline.append(line).push_back('\n');
    // One write per line: O_APPEND keeps concurrent lines from interleaving.
    [[maybe_unused]] const ssize_t written = ::write(fd, with_newline.data(), with_newline.size());
  }
  ::close(fd);
}

std::mutex& tracing_hook_mutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}
std::shared_ptr<const TracingForwardHook>& tracing_hook_slot() {
  static auto* slot = new std::shared_ptr<const TracingForwardHook>();
  return *slot;
}

TracingLevel tracing_level_for(std::string_view normalized_level) {
  if (normalized_level == "ERROR") return TracingLevel::Error;
  if (normalized_level == "WARN") return TracingLevel::Warn;
  if (normalized_level == "DEBUG") return TracingLevel::Debug;
  if (normalized_level == "TRACE") return TracingLevel::Trace;
  return TracingLevel::Info;
}

}  // namespace

void forward_trace_record(TracingLevel level, std::string_view target, std::string_view message) {
  std::shared_ptr<const TracingForwardHook> hook;
  {
    std::lock_guard lock(tracing_hook_mutex());
    hook = tracing_hook_slot();
  }
  if (hook && *hook) (*hook)(level, target, message);
}

const std::string& default_log_path() {
  static const std::string path = "/tmp/zentova.log";
  return path;
}

std::string normalize_log_level(std::string_view level) {
  const std::string upper = ascii_upper(trim_view(level));
  if (upper == "WARN" || upper == "WARNING") return "WARN";
  if (upper == "ERROR" || upper == "DEBUG" || upper == "TRACE") return upper;
  return "INFO";
}

Logger::Logger() {
  const char* value = std::getenv("ZENTOVA_LOG_PATH");
  if (value != nullptr && is_valid_utf8(value) && !is_blank(value)) {
    path_ = trim(value);
  } else {
    path_ = default_log_path();
  }
}

void Logger::record(std::string_view level, std::string_view message) const {
  try {
    const std::string_view trimmed = trim_view(message);
    if (trimmed.empty()) return;
    std::string normalized = normalize_log_level(level);

    std::string line;
    line.reserve(normalized.size() + trimmed.size() + 3);
    line.append("[").append(normalized).append("] ").append(trimmed);
    append_text_line(path_, line);

    const bool forward = log_forward_to_tracing_enabled();
    if (log_queue_accepting()) {
      enqueue_log_entry(QueuedLogEntry{rfc3339_utc_now(kRfc3339AutoOffset), normalized,
                                       std::string(trimmed), std::move(line), std::nullopt});
    }
    if (forward) forward_trace_record(tracing_level_for(normalized), "zentova.logger", trimmed);
  } catch (...) {
    // Logging is best-effort and never reaches the caller.
  }
}

bool log_forward_to_tracing_enabled() {
  const char* value = std::getenv("APP_LOGGER_FORWARD_TO_TRACING");
  if (value == nullptr || !is_valid_utf8(value)) return true;
  const std::string word = ascii_lower(trim_view(value));
  return !(word.empty() || word == "0" || word == "no" || word == "off" || word == "false");
}

void set_tracing_forward_hook(TracingForwardHook hook) {
  auto shared = hook ? std::make_shared<const TracingForwardHook>(std::move(hook)) : nullptr;
  std::lock_guard lock(tracing_hook_mutex());
  tracing_hook_slot() = std::move(shared);
}

void log_frontend_event(std::string_view level, std::string_view message,
                        std::optional<std::string_view> context,
                        std::optional<std::string_view> window) {
  try {
    std::string text = "[frontend][";
    text.append(window.value_or("unknown")).append("][").append(context.value_or("unknown"));
    text.append("] ").append(message);
    // Full Unicode lower-casing maps no non-ASCII character onto the letters of "warn" or
    // "error", so ASCII lower-casing decides the same way.
    const std::string lowered = ascii_lower(level);
    const char* record_level = lowered == "warn" ? "WARN" : lowered == "error" ? "ERROR" : "INFO";
    Logger().record(record_level, text);
  } catch (...) {
  }
}

}  // namespace zentova::core
