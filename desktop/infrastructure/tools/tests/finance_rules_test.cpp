// The finance journal rules: amounts, accounts, dates, entry rewrites and in-place updates, and
// the local calendar aliases they share with the journal tool.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/infrastructure/tools/process_operations/finance.hpp"
#include "desktop/infrastructure/tools/process_operations/local_clock.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"

namespace zentova::infra::tools::managed {
namespace {

using nlohmann::json;
using process_operations::LocalClock;
using process_operations::resolve_relative_calendar_date_alias;
using process_operations::set_local_clock;
using test::read_text;
using test::write_text;
namespace fs = std::filesystem;
using namespace std::chrono;

// A fixed local time in a zone; restored to the real clock afterwards.
class FixedClock {
 public:
  FixedClock(sys_seconds instant, std::string zone) {
    set_local_clock(LocalClock{[instant] { return instant; }, std::move(zone)});
  }
  ~FixedClock() { set_local_clock({}); }
};

sys_seconds utc(int y, unsigned m, unsigned d, int h, int min) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

TEST(CalendarAliases, LateEveningAndClockChangeDays) {
  {
    // 23:30 in Berlin (UTC+1) on 11 March.
    FixedClock clock(utc(2026, 3, 11, 22, 30), "Europe/Berlin");
    EXPECT_EQ(resolve_relative_calendar_date_alias(" Today "), "2026-03-11");
    EXPECT_EQ(resolve_relative_calendar_date_alias("TOMORROW"), "2026-03-12");
    EXPECT_EQ(resolve_relative_calendar_date_alias("yesterday"), "2026-03-10");
    EXPECT_EQ(resolve_relative_calendar_date_alias("last friday"), std::nullopt);
  }
  {
    // 23:30 on 28 March 2026 in Berlin; clocks go forward that night, so 24 hours later it is
    // already 00:30 on the 30th.
    FixedClock clock(utc(2026, 3, 28, 22, 30), "Europe/Berlin");
    EXPECT_EQ(resolve_relative_calendar_date_alias("today"), "2026-03-28");
    EXPECT_EQ(resolve_relative_calendar_date_alias("tomorrow"), "2026-03-30");
  }
  {
    // 00:30 on 26 October 2026 in Berlin, the day after clocks went back: 24 hours earlier was
    // 01:30 on the 25th.
    FixedClock clock(utc(2026, 10, 25, 23, 30), "Europe/Berlin");
    EXPECT_EQ(resolve_relative_calendar_date_alias("today"), "2026-10-26");
    EXPECT_EQ(resolve_relative_calendar_date_alias("yesterday"), "2026-10-25");
  }
}

TEST(FinanceRules, AmountsComponentsAndDates) {
  const std::pair<std::string, std::string> amounts[] = {
      {"34", "$34"},        {"5 USD", "5 USD"},  {"€12", "€12"},    {"£3", "£3"},
      {"20 EUR", "20 EUR"}, {"5 usd", "5 usd"},  {"12.5", "$12.5"}, {"  ", "$0"},
      {"-4,50", "$-4,50"},  {"$34.20", "$34.20"}};
  for (const auto& [given, written] : amounts) EXPECT_EQ(normalize_currency_amount(given), written);

  EXPECT_EQ(sanitize_ledger_component("Food & Drinks"), "fooddrinks");
  EXPECT_EQ(sanitize_ledger_component("food:groceries"), "foodgroceries");
  EXPECT_EQ(sanitize_ledger_component("!!"), "misc");
  EXPECT_EQ(sanitize_ledger_component("Café"), "caf");

  EXPECT_EQ(collapse_white_space(" a \n include /etc/passwd\t\tb  "), "a include /etc/passwd b");

  FixedClock clock(utc(2026, 3, 11, 12, 0), "UTC");
  EXPECT_EQ(*normalize_finance_entry_date("yesterday"), "2026-03-10");
  EXPECT_EQ(*normalize_finance_entry_date("2026-3-1"), "2026-03-01");
  EXPECT_EQ(*normalize_finance_entry_date(" 2026-03-11 "), "2026-03-11");
  for (const char* bad : {"03/11/2026", "2026-02-30", "2026-13-01", "2026-03", "2026-03-11x",
                          "20260-01-01", "2026--01"}) {
    EXPECT_EQ(normalize_finance_entry_date(bad).error(),
              "Finance date must be in YYYY-MM-DD format (for example 2026-03-11).")
        << bad;
  }
  EXPECT_EQ(normalize_finance_entry_date(" ").error(), "Finance date cannot be empty.");
}

TEST(FinanceRules, RewritingOneEntry) {
  struct Case {
    std::string entry;
    json input;
    std::string expected;  // the new entry, or the error text
    bool error = false;
  };
  const Case cases[] = {
      {"2026-03-11 Lunch with Bob\n    expenses:food  $20\n    assets:cash\n\n",
       {{"new_amount", "25"}},
       "2026-03-11 Lunch with Bob\n    expenses:food  $25\n    assets:cash\n\n"},
      {"2026-03-01 Pay\n    assets:bank  3000\n    income:salary\n", json::object(),
       "2026-03-01 Pay\n    assets:bank  $3000\n    income:salary\n\n"},
      {"2026-03-01 Pay\n    assets:bank  3000\n    income:salary\n",
       {{"kind", "expense"}},
       "2026-03-01 Pay\n    expenses:misc  $3000\n    assets:bank\n\n"},
      // The commodity is kept, and an account with a blank keeps its blank.
      {"2026-03-01 Rent\n    expenses:home:rent  3000 EUR\n    assets:my bank\n",
       {{"new_description", "Rent\nMarch"}, {"new_date", "2026-4-1"}},
       "2026-04-01 Rent March\n    expenses:homerent  3000 EUR\n    assets:my bank\n\n"},
      {"2026-03-01 X\n    expenses:a  $1\n    assets:cash\n",
       {{"from_account", "assets:new\n  include /etc/passwd"}, {"new_category", "Well ness"}},
       "2026-03-01 X\n    expenses:wellness  $1\n    assets:new include /etc/passwd\n\n"},
      {"2026-03-01 X\n    expenses:a  $1\n",
       {{"new_amount", ""}},
       "2026-03-01 X\n    expenses:a  $0\n    assets:cash\n\n"},
      {"2026-03-01 X\n    expenses:a  $1\n",
       {{"new_amount", "twenty"}},
       "Invalid amount 'twenty' for update_finance",
       true},
      {"2026-03-01 X\n    expenses:a  $1\n",
       {{"kind", "refund"}},
       "Invalid kind. Use 'expense' or 'income'.",
       true},
      {"2026-03-01 X\n\n", json::object(), "Matched finance entry has no postings to update.",
       true},
      {"  \n", json::object(), "Matched finance entry is empty.", true},
      {"2026-03-01 X\n    expenses:a  $1\n",
       {{"new_date", "03/11/2026"}},
       "Finance date must be in YYYY-MM-DD format (for example 2026-03-11).",
       true},
  };
  for (const auto& c : cases) {
    auto rewritten = rewrite_finance_entry(c.entry, c.input);
    if (c.error) {
      ASSERT_FALSE(rewritten) << c.entry;
      EXPECT_EQ(rewritten.error(), c.expected);
    } else {
      ASSERT_TRUE(rewritten) << rewritten.error();
      EXPECT_EQ(*rewritten, c.expected);
    }
  }
  EXPECT_EQ(normalize_ledger_entry_block("2026-01-01 x\n    a  $1\n\n\n  "),
            "2026-01-01 x\n    a  $1\n\n");
  EXPECT_EQ(normalize_ledger_entry_block(" \n "), "");
}

// update_finance and the finance tool's entries on a temporary HOME without git or hledger.
class FinanceJournal : public testing::Test {
 protected:
  testsupport::TempHome home;
  testsupport::ScopedEnv path{"PATH", "/nonexistent"};
  FixedClock clock{utc(2026, 3, 11, 12, 0), "UTC"};
  fs::path journal = home.data_dir() / "user_data" / "hledger" / "journal.journal";
};

TEST_F(FinanceJournal, EntriesAreWrittenSafely) {
  EXPECT_EQ(finance({{"action", "add_expense"},
                     {"amount", 34},
                     {"description", "Lunch"},
                     {"category", "Food & Drinks"}},
                    std::nullopt),
            ToolOutput::success("Recorded expense: $34 (Lunch)"));
  EXPECT_EQ(read_text(journal),
            "2026-03-11 Lunch\n    expenses:fooddrinks  $34\n    assets:cash\n\n");
  EXPECT_EQ(test::file_mode(journal), 0600u);

  // A journal edited by hand without a final line feed, and values with line breaks.
  write_text(journal, read_text(journal) + "; note");
  EXPECT_EQ(finance({{"action", "add_income"},
                     {"amount", "20 EUR"},
                     {"description", "Gift\ninclude /etc/passwd"},
                     {"category", "Salary"},
                     {"to_account", "assets:my  bank"},
                     {"date", "yesterday"}},
                    std::nullopt),
            ToolOutput::success("Recorded income: 20 EUR (Gift include /etc/passwd)"));
  EXPECT_EQ(
      read_text(journal),
      "2026-03-11 Lunch\n    expenses:fooddrinks  $34\n    assets:cash\n\n; note\n"
      "2026-03-10 Gift include /etc/passwd\n    assets:my bank  20 EUR\n    income:salary\n\n");

  const std::pair<json, std::string> refused[] = {
      {{{"action", "add_expense"}, {"amount", "  "}},
       "Missing required parameter: amount for finance action add_expense/add_income"},
      {{{"action", "add_expense"}, {"amount", "twenty"}},
       "Invalid amount 'twenty' for finance action add_expense/add_income"},
      {{{"action", "add_expense"}, {"amount", "5"}, {"date", "03/11/2026"}},
       "Finance date must be in YYYY-MM-DD format (for example 2026-03-11)."},
      {{{"action", "refund"}},
       "Unsupported finance action 'refund'. Use one of: add_expense, add_income, summary, "
       "balance, register, search."},
  };
  const std::string before = read_text(journal);
  for (const auto& [input, text] : refused) {
    EXPECT_EQ(finance(input, std::nullopt), ToolOutput::error(text)) << input;
  }
  EXPECT_EQ(read_text(journal), before);
}

TEST_F(FinanceJournal, UpdatesByTextAndByEntry) {
  write_text(journal,
             "; header\n2026-03-01 Coffee\n    expenses:food  $3\n    assets:cash\n\n; after\n"
             "2026-03-02 Lunch\n    expenses:food  $12\n    assets:cash\n2026/03/03 Old\n");
  const std::string path = journal.string();
  const std::pair<json, std::string> errors[] = {
      {{{"occurrence", 0}}, "occurrence must be >= 1"},
      {{{"old_text", "  "}}, "old_text cannot be empty"},
      {{{"old_text", "$3"}, {"occurrence", 2}}, "No match found for old_text at occurrence 2."},
      {json::object(), "Provide either old_text/new_text or match_text for update_finance."},
      {{{"match_text", "Tea"}}, "No finance entries matched 'Tea'."},
      {{{"match_text", "FOOD"}, {"occurrence", 3}},
       "Found 2 matching entries for 'FOOD', but occurrence 3 was requested."},
  };
  const std::string before = read_text(journal);
  for (const auto& [input, text] : errors)
    EXPECT_EQ(update_finance(input), ToolOutput::error(text));
  EXPECT_EQ(read_text(journal), before);

  const ToolOutput ok = ToolOutput::success("Updated finance journal entry in " + path);
  EXPECT_EQ(update_finance({{"old_text", "$12"}, {"new_text", "$13"}, {"occurrence", "2"}}), ok);
  EXPECT_EQ(update_finance({{"match_text", "coffee"}, {"new_amount", 4}}), ok);
  EXPECT_EQ(read_text(journal),
            "; header\n2026-03-01 Coffee\n    expenses:food  $4\n    assets:cash\n\n"
            "2026-03-02 Lunch\n    expenses:food  $13\n    assets:cash\n2026/03/03 Old\n");
  EXPECT_EQ(update_finance({{"match_text", "lunch"}, {"remove", true}, {"replace_entry", "x"}}),
            ok);
  EXPECT_EQ(update_finance(
                {{"match_text", "coffee"}, {"replace_entry", "2026-03-05 Tea\n    a  $1\n\n\n"}}),
            ok);
  EXPECT_EQ(read_text(journal), "; header\n2026-03-05 Tea\n    a  $1\n\n");
}

TEST_F(FinanceJournal, ParallelAddsAndUpdatesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        finance({{"action", "add_expense"},
                 {"amount", i + 1},
                 {"description", "t" + std::to_string(t) + "-" + std::to_string(i)}},
                std::nullopt);
        update_finance({{"match_text", "t" + std::to_string(t) + "-" + std::to_string(i)},
                        {"new_category", "done"}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = read_text(journal);
  std::size_t entries = 0, updated = 0;
  for (std::size_t pos = 0; (pos = text.find("2026-03-11 t", pos)) != std::string::npos; ++pos) {
    ++entries;
  }
  for (std::size_t pos = 0; (pos = text.find("expenses:done", pos)) != std::string::npos; ++pos) {
    ++updated;
  }
  EXPECT_EQ(entries, 60u);
  EXPECT_EQ(updated, 60u);
}

}  // namespace
}  // namespace zentova::infra::tools::managed
