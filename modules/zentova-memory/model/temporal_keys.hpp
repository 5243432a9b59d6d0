#pragma once

// Temporal keys: the calendar days a text or a page mentions, as day numbers of the proleptic
// Gregorian calendar with 0001-01-01 as day 1 (2024-01-01 is 738886). A later day has a larger
// key.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "modules/zentova-memory/model/records.hpp"

namespace zentova::memory {

using TemporalKey = std::int32_t;

TemporalKey temporal_key_of(std::chrono::year_month_day day);

// Appends the keys of the dates written in `text`, in the order found: first every window of
// three tokens read year-month-day and then month-day-year, then every four-digit year token as
// its 1 January. Tokens are runs of ASCII letters and digits; a "T" or "t" between two digits
// separates too, so a date-time gives what its date gives. Years outside 1900..2300 and days
// that don't exist are skipped.
void collect_temporal_keys(std::string_view text, std::vector<TemporalKey>& keys);

// The keys of the page's dated fields (relevant and expiry dates, values, timeline, relation
// dates and texts) and of `text`, ascending and unique; when there are none, those of its
// created and updated dates.
std::vector<TemporalKey> explicit_temporal_keys_for_page(const WikiPage& page,
                                                         std::string_view text);

// A date of a page: an RFC 3339 date-time, or a "YYYY-MM-DD" date at 00:00 UTC.
std::optional<std::chrono::system_clock::time_point> parse_page_date(std::string_view text);

}  // namespace zentova::memory
