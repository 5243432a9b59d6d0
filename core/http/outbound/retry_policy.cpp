#include "core/http/outbound/retry_policy.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "core/text/text.hpp"

namespace zentova::core::outbound_api {

namespace {

using namespace std::chrono_literals;

OutboundRetryPolicy make_policy(Duration min_interval, std::uint32_t attempts) {
  OutboundRetryPolicy policy;
  policy.min_interval = min_interval;
  policy.max_attempts = attempts;
  policy.base_delay = 500ms;
  policy.max_delay = 5s;
  policy.jitter_ratio = 0.2;
  return policy;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses an unsigned decimal number of seconds with an optional leading "+".
std::optional<std::uint64_t> parse_seconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Duration seconds_capped(std::uint64_t seconds, Duration cap) {
  const auto cap_seconds = std::chrono::duration_cast<std::chrono::seconds>(cap).count();
  if (cap_seconds >= 0 && seconds > static_cast<std::uint64_t>(cap_seconds)) return cap;
  const Duration wait = std::chrono::seconds(static_cast<std::int64_t>(seconds));
  return std::min(wait, cap);
}

// A small cursor for the date grammar: folding white space is skipped between tokens.
class DateCursor {
 public:
  explicit DateCursor(std::string_view text) : text_(text) {}

  void skip_space() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  bool at_end() const { return pos_ >= text_.size(); }
  bool consume(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<int> number(std::size_t min_digits, std::size_t max_digits) {
    std::size_t start = pos_;
    int value = 0;
    while (pos_ < text_.size() && is_digit(text_[pos_]) && pos_ - start < max_digits) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
    }
    const std::size_t count = pos_ - start;
    if (count < min_digits || (pos_ < text_.size() && is_digit(text_[pos_]))) {
      pos_ = start;
      return std::nullopt;
    }
    digits_ = count;
    return value;
  }
  std::string_view word() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && ((text_[pos_] >= 'A' && text_[pos_] <= 'Z') ||
                                   (text_[pos_] >= 'a' && text_[pos_] <= 'z'))) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  std::size_t last_digits() const { return digits_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t digits_ = 0;
};

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<int> zone_offset_minutes(std::string_view zone) {
  struct Named {
    std::string_view name;
    int hours;
  };
  static constexpr std::array<Named, 11> kNamed = {{{"UT", 0},
                                                    {"GMT", 0},
                                                    {"Z", 0},
                                                    {"EST", -5},
                                                    {"EDT", -4},
                                                    {"CST", -6},
                                                    {"CDT", -5},
                                                    {"MST", -7},
                                                    {"MDT", -6},
                                                    {"PST", -8},
                                                    {"PDT", -7}}};
  for (const auto& named : kNamed) {
    if (core::ascii_iequals(zone, named.name)) return named.hours * 60;
  }
  return std::nullopt;
}

}  // namespace

OutboundRetryPolicy OutboundRetryPolicy::read() { return make_policy(100ms, 3); }
OutboundRetryPolicy OutboundRetryPolicy::single_attempt() { return make_policy(100ms, 1); }
OutboundRetryPolicy OutboundRetryPolicy::model_request() { return make_policy(250ms, 1); }

bool is_retryable_status(int status) {
  switch (status) {
    case 408:
    case 425:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

OutboundApiRateLimiter& OutboundApiRateLimiter::global() {
  static OutboundApiRateLimiter limiter;
  return limiter;
}

Duration OutboundApiRateLimiter::reserve_delay(std::string_view key,
                                               std::optional<Duration> min_interval) {
  if (!min_interval || *min_interval <= Duration::zero()) return Duration::zero();
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  auto found = slots_.find(std::string(key));
  auto slot = now;
  if (found != slots_.end()) {
    slot = std::max(found->second + *min_interval, now);
    found->second = slot;
  } else {
    slots_.emplace(std::string(key), slot);
  }
  return slot - now;
}

std::string normalize_rate_key(std::string_view label, std::string_view rate_key) {
  std::string key = core::trim(rate_key);
  if (key.empty()) return core::trim(label);
  return key;
}

std::optional<std::chrono::system_clock::time_point> parse_rfc2822_date(std::string_view text) {
  DateCursor cursor(text);
  cursor.skip_space();
  std::optional<int> weekday;
  {
    DateCursor probe = cursor;
    std::string_view name = probe.word();
    if (!name.empty()) {
      for (std::size_t i = 0; i < kWeekdays.size(); ++i) {
        if (core::ascii_iequals(name, kWeekdays[i])) weekday = static_cast<int>(i);
      }
      if (!weekday) return std::nullopt;
      probe.skip_space();
      if (!probe.consume(',')) return std::nullopt;
      cursor = probe;
    }
  }
  cursor.skip_space();
  auto day = cursor.number(1, 2);
  if (!day) return std::nullopt;
  cursor.skip_space();
  std::string_view month_name = cursor.word();
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (core::ascii_iequals(month_name, kMonths[i])) month = static_cast<int>(i) + 1;
  }
  if (month == 0) return std::nullopt;
  cursor.skip_space();
  auto year = cursor.number(2, 4);
  if (!year) return std::nullopt;
  if (cursor.last_digits() == 2) {
    *year += *year < 50 ? 2000 : 1900;
  } else if (cursor.last_digits() == 3) {
    *year += 1900;
  }
  cursor.skip_space();
  auto hour = cursor.number(2, 2);
  if (!hour) return std::nullopt;
  cursor.skip_space();
  if (!cursor.consume(':')) return std::nullopt;
  cursor.skip_space();
  auto minute = cursor.number(2, 2);
  if (!minute) return std::nullopt;
  int second = 0;
  cursor.skip_space();
  if (cursor.consume(':')) {
    cursor.skip_space();
    auto parsed = cursor.number(2, 2);
    if (!parsed) return std::nullopt;
    second = *parsed;
  }
  cursor.skip_space();
  int offset_minutes = 0;
  const bool plus = cursor.consume('+');
  const bool minus = !plus && cursor.consume('-');
  if (plus || minus) {
    const bool negative = minus;
    auto zone = cursor.number(4, 4);
    if (!zone) return std::nullopt;
    const int zone_hours = *zone / 100;
    const int zone_minutes = *zone % 100;
    if (zone_minutes > 59) return std::nullopt;
    offset_minutes = (zone_hours * 60 + zone_minutes) * (negative ? -1 : 1);
  } else {
    auto named = zone_offset_minutes(cursor.word());
    if (!named) return std::nullopt;
    offset_minutes = *named;
  }
  cursor.skip_space();
  if (!cursor.at_end()) return std::nullopt;
  if (*hour > 23 || *minute > 59 || second > 60) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year(*year), std::chrono::month(month),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  const sys_days days(date);
  if (weekday && std::chrono::weekday(days).c_encoding() != static_cast<unsigned>(*weekday)) {
    return std::nullopt;
  }
  auto when = time_point_cast<system_clock::duration>(days) + hours(*hour) + minutes(*minute) +
              seconds(second) - minutes(offset_minutes);
  return when;
}

std::optional<Duration> retry_after_delay(std::optional<std::string_view> value,
                                          const OutboundRetryPolicy& policy) {
  return retry_after_delay_at(value, policy, std::chrono::system_clock::now());
}

std::optional<Duration> retry_after_delay_at(std::optional<std::string_view> value,
                                             const OutboundRetryPolicy& policy,
                                             std::chrono::system_clock::time_point now) {
  if (!value) return std::nullopt;
  const std::string trimmed = core::trim(*value);
  if (auto seconds = parse_seconds(trimmed)) return seconds_capped(*seconds, policy.max_delay);
  auto date = parse_rfc2822_date(trimmed);
  if (!date) return std::nullopt;
  if (*date <= now) return Duration::zero();
  return std::min(std::chrono::duration_cast<Duration>(*date - now), policy.max_delay);
}

Duration retry_delay(const OutboundRetryPolicy& policy, std::uint32_t attempt,
                     std::optional<Duration> retry_after) {
  if (retry_after) return std::min(*retry_after, policy.max_delay);
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  auto whole_ms = [](Duration d) -> unsigned __int128 {
    const auto count = duration_cast<milliseconds>(d).count();
    return count <= 0 ? 1 : static_cast<unsigned __int128>(count);
  };
  const unsigned __int128 max_ms = whole_ms(policy.max_delay);
  const unsigned __int128 base_ms = whole_ms(policy.base_delay);
  const std::uint32_t doublings = std::min<std::uint32_t>(attempt == 0 ? 0 : attempt - 1, 10);
  unsigned __int128 delay = std::min(base_ms << doublings, max_ms);

  const double ratio = policy.jitter_ratio;
  if (std::isfinite(ratio)) {
    const double clamped = std::clamp(ratio, 0.0, 1.0);
    const double d = static_cast<double>(delay);
    const double spread = clamped * d;
    if (spread > 0.0) {
      thread_local std::mt19937_64 generator{std::random_device{}()};
      std::uniform_real_distribution<double> draw(
          -spread, std::nextafter(spread, std::numeric_limits<double>::infinity()));
      double jittered = std::clamp(d + draw(generator), 0.0, static_cast<double>(max_ms));
      delay = static_cast<unsigned __int128>(std::round(jittered));
    }
  }
  constexpr auto kMaxCount =
      static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max() / 1'000'000);
  if (delay > kMaxCount) return Duration::max();
  return milliseconds(static_cast<std::int64_t>(delay));
}

}  // namespace zentova::core::outbound_api
