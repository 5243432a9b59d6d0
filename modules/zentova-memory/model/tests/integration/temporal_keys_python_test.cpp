// Temporal keys of random dates agree with python3's date.toordinal, in every written form the
// key rule reads: year first or last, "-" or "/" between the parts, and date-times with "T".

#include <gtest/gtest.h>

#include <random>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "modules/zentova-memory/model/temporal_keys.hpp"

namespace zentova::memory {
namespace {

constexpr const char* kOrdinals = R"(import datetime, json, sys
dates = json.load(sys.stdin)
json.dump([datetime.date(y, m, d).toordinal() for y, m, d in dates], sys.stdout))";

TEST(TemporalKeysWithPython, RandomDatesMatchTheOrdinal) {
  std::mt19937 rng(20241231);
  std::uniform_int_distribution<int> year(1900, 2300);
  std::uniform_int_distribution<unsigned> month(1, 12);
  std::vector<std::chrono::year_month_day> dates;
  core::Json triples = core::Json::array();
  while (dates.size() < 10000) {
    const std::chrono::year_month_day ymd{std::chrono::year{year(rng)},
                                          std::chrono::month{month(rng)}, std::chrono::day{1}};
    const unsigned last = static_cast<unsigned>(std::chrono::year_month_day_last{
        ymd.year(),
        std::chrono::month_day_last{ymd.month()}}.day());
    const std::chrono::year_month_day date{
        ymd.year(), ymd.month(),
        std::chrono::day{std::uniform_int_distribution<unsigned>(1, last)(rng)}};
    dates.push_back(date);
    triples.push_back({static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day())});
  }
  core::ProcessSpec spec;
  spec.program = "python3";
  spec.args = {"-c", kOrdinals};
  spec.stdin_data = triples.dump();
  spec.timeout = std::chrono::seconds(120);
  const auto run = core::run_process(spec);
  ASSERT_TRUE(run) << run.error();
  ASSERT_TRUE(run->success()) << run->stderr_text;
  const auto ordinals = core::parse_json(run->stdout_text);
  ASSERT_TRUE(ordinals && ordinals->size() == dates.size());
  for (std::size_t i = 0; i < dates.size(); ++i) {
    const int y = static_cast<int>(dates[i].year());
    const unsigned m = static_cast<unsigned>(dates[i].month());
    const unsigned d = static_cast<unsigned>(dates[i].day());
    const auto expected = (*ordinals)[i].get<TemporalKey>();
    const auto jan1 = temporal_key_of(std::chrono::year{y} / 1 / 1);
    char text[64];
    const auto check = [&](const char* format, auto... parts) {
      std::snprintf(text, sizeof text, format, parts...);
      std::vector<TemporalKey> keys;
      collect_temporal_keys(text, keys);
      ASSERT_FALSE(keys.empty()) << text;
      EXPECT_EQ(keys.front(), expected) << text;
      EXPECT_EQ(keys.back(), jan1) << text;
    };
    check("%04d-%02u-%02u", y, m, d);
    check("%04d/%u/%u", y, m, d);
    check("%02u/%02u/%04d", m, d, y);
    check("%u-%u-%04d", m, d, y);
    check("%04d-%02u-%02uT%02u:%02u:00+00:00", y, m, d, d % 24, m);
  }
}

}  // namespace
}  // namespace zentova::memory
