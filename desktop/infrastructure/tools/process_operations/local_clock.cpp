#include "desktop/infrastructure/tools/process_operations/local_clock.hpp"

#include <date/tz.h>

#include <cstdlib>
#include <mutex>

#include "core/text/text.hpp"

namespace zentova::infra::tools::process_operations {
namespace {

std::mutex& clock_mutex() {
  static std::mutex mutex;
  return mutex;
}

LocalClock& installed_clock() {
  static LocalClock clock;
  return clock;
}

const date::time_zone* locate(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (...) {
    return nullptr;
  }
}

const date::time_zone* machine_zone() {
  static const date::time_zone* zone = [] {
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
      std::string name = *tz == ':' ? tz + 1 : tz;
      if (const auto* found = locate(name)) return found;
    }
    try {
      return date::current_zone();
    } catch (...) {
      return locate("UTC");
    }
  }();
  return zone;
}

const date::time_zone* zone_now() {
  std::string name;
  {
    std::lock_guard lock(clock_mutex());
    name = installed_clock().zone;
  }
  if (!name.empty()) {
    if (const auto* found = locate(name)) return found;
  }
  return machine_zone();
}

std::string format_local(std::chrono::system_clock::time_point instant, const char* pattern) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
  if (const auto* zone = zone_now()) {
    return date::format(pattern, date::make_zoned(zone, seconds));
  }
  return date::format(pattern, seconds);
}

}  // namespace

void set_local_clock(LocalClock clock) {
  std::lock_guard lock(clock_mutex());
  installed_clock() = std::move(clock);
}

std::chrono::system_clock::time_point local_now() {
  std::function<std::chrono::system_clock::time_point()> now;
  {
    std::lock_guard lock(clock_mutex());
    now = installed_clock().now;
  }
  return now ? now() : std::chrono::system_clock::now();
}

std::string local_date_of(std::chrono::system_clock::time_point instant) {
  return format_local(instant, "%Y-%m-%d");
}

std::string local_today() { return local_date_of(local_now()); }

std::string local_timestamp() { return format_local(local_now(), "%Y-%m-%d %H:%M:%S"); }

std::optional<std::string> resolve_relative_calendar_date_alias(std::string_view text) {
  const std::string word = core::unicode_lower(core::trim(text));
  const auto now = local_now();
  constexpr std::chrono::seconds kDay{86400};
  if (word == "today") return local_date_of(now);
  if (word == "yesterday") return local_date_of(now - kDay);
  if (word == "tomorrow") return local_date_of(now + kDay);
  return std::nullopt;
}

}  // namespace zentova::infra::tools::process_operations
