#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Local calendar dates and times for the personal-data tools, from a clock and a time zone that
// tests can replace.
namespace zentova::infra::tools::process_operations {

struct LocalClock {
  // The current instant; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> now;
  // An IANA zone name such as "Europe/Berlin"; when empty the TZ variable's zone, else the
  // machine's zone (UTC when neither can be found).
  std::string zone;
};

// Replaces the process-wide clock (tests); the default-constructed value restores the real one.
void set_local_clock(LocalClock clock);

std::chrono::system_clock::time_point local_now();
// The local calendar date of `instant` as YYYY-MM-DD.
std::string local_date_of(std::chrono::system_clock::time_point instant);
std::string local_today();
// The local time of now as "%Y-%m-%d %H:%M:%S".
std::string local_timestamp();

// "today", "yesterday" and "tomorrow" (trimmed, any case) as a local date; yesterday and
// tomorrow are the dates of the instants 24 hours away. Any other text gives nothing.
std::optional<std::string> resolve_relative_calendar_date_alias(std::string_view text);

}  // namespace zentova::infra::tools::process_operations
