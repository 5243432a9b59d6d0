#include "modules/zentova-memory/model/temporal_keys.hpp"

#include <algorithm>

#include "core/text/text.hpp"

namespace zentova::memory {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string_view> date_tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    bool part = i < text.size() && is_alnum(text[i]);
    if (part && (text[i] == 'T' || text[i] == 't') && i > 0 && i + 1 < text.size() &&
        is_digit(text[i - 1]) && is_digit(text[i + 1]))
      part = false;
    if (part) {
      if (start == std::string_view::npos) start = i;
    } else if (start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    }
  }
  return out;
}

// An unsigned whole number of digits only; none for a value that would not fit.
std::optional<std::uint32_t> read_number(std::string_view token) {
  if (token.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : token) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> read_year(std::string_view token) {
  if (token.size() != 4) return std::nullopt;
  return read_number(token);
}

void push_date(std::uint32_t year, std::uint32_t month, std::uint32_t day,
               std::vector<TemporalKey>& keys) {
  if (year < 1900 || year > 2300 || month < 1 || month > 12 || day < 1 || day > 31) return;
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(year)},
                                        std::chrono::month{month}, std::chrono::day{day}};
  if (ymd.ok()) keys.push_back(temporal_key_of(ymd));
}

}  // namespace

TemporalKey temporal_key_of(std::chrono::year_month_day day) {
  return static_cast<TemporalKey>(std::chrono::sys_days(day).time_since_epoch().count() + 719163);
}

void collect_temporal_keys(std::string_view text, std::vector<TemporalKey>& keys) {
  const auto tokens = date_tokens(text);
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    const auto t0 = tokens[i];
    const auto t1 = tokens[i + 1];
    const auto t2 = tokens[i + 2];
    if (const auto year = read_year(t0)) {
      const auto month = read_number(t1);
      const auto day = read_number(t2);
      if (month && day) push_date(*year, *month, *day, keys);
    }
    if (const auto year = read_year(t2)) {
      const auto month = read_number(t0);
      const auto day = read_number(t1);
      if (month && day) push_date(*year, *month, *day, keys);
    }
  }
  for (const auto token : tokens) {
    if (const auto year = read_year(token)) push_date(*year, 1, 1, keys);
  }
}

std::vector<TemporalKey> explicit_temporal_keys_for_page(const WikiPage& page,
                                                         std::string_view text) {
  std::vector<TemporalKey> keys;
  const auto add = [&](const std::optional<std::string>& field) {
    if (field) collect_temporal_keys(*field, keys);
  };
  add(page.relevant_at);
  add(page.expires_at);
  for (const auto& v : page.values) {
    collect_temporal_keys(v.key, keys);
    collect_temporal_keys(v.summary, keys);
    collect_temporal_keys(v.text, keys);
  }
  for (const auto& t : page.timeline) {
    collect_temporal_keys(t.at, keys);
    collect_temporal_keys(t.summary, keys);
  }
  for (const auto& r : page.relations) {
    add(r.valid_from);
    add(r.valid_until);
    add(r.resolved_at);
    add(r.context);
    add(r.evidence);
  }
  collect_temporal_keys(text, keys);
  if (keys.empty()) {
    collect_temporal_keys(page.created_at, keys);
    collect_temporal_keys(page.updated_at, keys);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

std::optional<std::chrono::system_clock::time_point> parse_page_date(std::string_view text) {
  if (auto instant = core::parse_rfc3339(text)) return *instant;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto year = read_number(text.substr(0, 4));
  const auto month = read_number(text.substr(5, 2));
  const auto day = read_number(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(*year)},
                                        std::chrono::month{*month}, std::chrono::day{*day}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

}  // namespace zentova::memory
