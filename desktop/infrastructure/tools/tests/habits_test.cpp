// Habit files and the habits tool, on a temporary HOME without git.
#include <gtest/gtest.h>

#include <thread>

#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/process_operations/habit_files.hpp"
#include "desktop/infrastructure/tools/process_operations/habit_log.hpp"
#include "desktop/infrastructure/tools/process_operations/local_clock.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"
#include "testsupport/fuzzed_texts.hpp"

namespace zentova::infra::tools::managed {
namespace {

using nlohmann::json;
using process_operations::set_local_clock;
using test::read_text;
using test::write_text;
namespace fs = std::filesystem;

TEST(HabitCsv, EscapeAndSplit) {
  EXPECT_EQ(csv_escape(""), "");
  EXPECT_EQ(csv_escape("Read, 20 pages"), "\"Read, 20 pages\"");
  EXPECT_EQ(csv_escape("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(csv_escape("a\rb"), "a\rb");
  EXPECT_EQ(csv_escape("a\nb"), "\"a\nb\"");

  using Fields = std::vector<std::string>;
  const std::pair<std::string, Fields> lines[] = {
      {"a,\"\",b", {"a", "", "b"}},
      {"a\"b,c\"d", {"ab,cd"}},
      {"", {""}},
      {"a,", {"a", ""}},
      {" x , y ", {"x", "y"}},
      {"\"unbalanced, rest", {"unbalanced, rest"}},
      {"\"a \"\"q\"\" b\",y", {"a \"q\" b", "y"}},
  };
  for (const auto& [line, fields] : lines) EXPECT_EQ(parse_csv_line(line), fields) << line;
}

TEST(HabitCsv, RoundTripOfFuzzedFields) {
  for (std::string text : testsupport::fuzzed_texts(500)) {
    text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());
    const auto fields = parse_csv_line(csv_escape(text));
    ASSERT_EQ(fields.size(), 1u) << text;
    EXPECT_EQ(fields[0], core::trim(text)) << text;
    // Two escaped fields on one line come back apart.
    const auto pair = parse_csv_line(csv_escape(text) + "," + csv_escape(text));
    ASSERT_EQ(pair.size(), 2u) << text;
  }
}

class HabitFiles : public testing::Test {
 protected:
  testsupport::TempHome home;
  fs::path file(const std::string& name) const { return home.path() / name; }
};

TEST_F(HabitFiles, ReadsHandEditedAndOlderLists) {
  const std::pair<std::string, std::vector<std::string>> lists[] = {
      {"HABIT\nRun\nHABIT\n", {"Run", "HABIT"}},
      {"\nhabit\n", {"habit"}},
      {"1 Meditate\n+3 Stretch\n- Read\n* Walk\n2026 goals\n-1 Walk\n99999999999 Big\n",
       {"Meditate", "Stretch", "Read", "Walk", "goals", "-1 Walk", "99999999999 Big"}},
      {",Run\n# comment\n\"Read, 20 pages\",x\r\n", {",Run", "Read, 20 pages"}},
  };
  for (const auto& [text, names] : lists) {
    write_text(file("list"), text);
    EXPECT_EQ(*read_habit_list(file("list")), names) << text;
  }
  EXPECT_EQ(read_habit_list(file("missing")).error(),
            "Failed to read habits file " + file("missing").string() +
                ": No such file or directory (os error 2)");
}

TEST_F(HabitFiles, WritesSortedWithoutAsciiCaseDuplicates) {
  ASSERT_TRUE(write_habit_list(file("list"), {"run", "Run", "apple", "Éclair", "éclair", "a,b"}));
  EXPECT_EQ(read_text(file("list")), "habit\n\"a,b\"\napple\nrun\nÉclair\néclair\n");
  EXPECT_EQ(test::file_mode(file("list")), 0600u);
}

TEST_F(HabitFiles, StatusesFromCompletedAndStatus) {
  const std::pair<json, std::optional<HabitStatus>> cases[] = {
      {json{{"completed", false}, {"status", "done"}}, HabitStatus::Missed},
      {json{{"completed", true}}, HabitStatus::Done},
      {json{{"status", "YES"}}, HabitStatus::Done},
      {json{{"status", "Skipped "}}, HabitStatus::Skipped},
      {json{{"status", "not_done"}}, HabitStatus::Missed},
      {json{{"completed", "false"}}, HabitStatus::Done},
      {json::object(), HabitStatus::Done},
      {json{{"status", "later"}}, std::nullopt},
  };
  for (const auto& [input, status] : cases) {
    auto parsed = parse_habit_status(input);
    if (status) {
      EXPECT_EQ(parsed.value_or(HabitStatus::Done), *status) << input;
      EXPECT_TRUE(parsed) << input;
    } else {
      EXPECT_FALSE(parsed) << input;
    }
  }
  EXPECT_EQ(parse_habit_status(json{{"status", "   "}}).error(),
            "Invalid habit status ''. Use one of: done, missed, skipped.");
}

TEST_F(HabitFiles, TextFilesAreCreatedButNeverOverwrittenWhenNotUtf8) {
  write_text(file("blank"), "\n  \n");
  ASSERT_TRUE(ensure_text_file(file("blank"), "date,habit,status\n"));
  EXPECT_EQ(read_text(file("blank")), "date,habit,status\n");
  write_text(file("kept"), "x\n");
  ASSERT_TRUE(ensure_text_file(file("kept"), "default\n"));
  EXPECT_EQ(read_text(file("kept")), "x\n");
  write_text(file("latin1"), "caf\xE9\n");
  auto refused = ensure_text_file(file("latin1"), "default\n");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Failed to read"), std::string::npos);
  EXPECT_EQ(read_text(file("latin1")), "caf\xE9\n");
  ASSERT_TRUE(ensure_text_file(file("new/dir/file"), "d\n"));
  EXPECT_EQ(read_text(file("new/dir/file")), "d\n");

  EXPECT_EQ(
      append_to_file(file("nodir/x"), "a").error(),
      "Failed to open " + file("nodir/x").string() + ": No such file or directory (os error 2)");
}

// The habits tool on a temporary HOME; git is out of reach, so no history is written.
class HabitsTool : public testing::Test {
 protected:
  testsupport::TempHome home;
  testsupport::ScopedEnv path{"PATH", "/nonexistent"};
  fs::path dir = home.data_dir() / "user_data" / "habits";

  void SetUp() override {
    set_local_clock({[] {
                       return std::chrono::sys_days{std::chrono::year{2026} / 3 / 11} +
                              std::chrono::hours{12};
                     },
                     "UTC"});
  }
  void TearDown() override { set_local_clock({}); }

  ToolOutput call(const json& input) { return habits(input); }
};

TEST_F(HabitsTool, AddCheckInListAndHistory) {
  EXPECT_EQ(
      call(json::object()),
      ToolOutput::success(
          "No habits tracked yet. Tell me the habit names you want, and I will set them up."));
  EXPECT_EQ(read_text(dir / "habits.csv"), "habit\n");
  EXPECT_EQ(read_text(dir / "log.csv"), "date,habit,status\n");
  EXPECT_EQ(test::file_mode(dir), 0700u);

  for (const char* name : {"Yoga", "Art", "Reading"}) {
    EXPECT_EQ(call({{"action", "add"}, {"habit", name}}),
              ToolOutput::success(std::string("Added habit: ") + name));
  }
  EXPECT_EQ(call({{"action", "add"}, {"name", "yoga"}}),
            ToolOutput::success("Habit already tracked: yoga"));
  EXPECT_EQ(read_text(dir / "habits.csv"), "habit\nArt\nReading\nYoga\n");

  EXPECT_EQ(call({{"action", "checkin"}, {"habits", {"Yoga", "yoga", "Art", 5, " "}}}),
            ToolOutput::success("Habit check-in saved (completed): Art, Yoga"));
  EXPECT_EQ(call({{"action", "list"}}), ToolOutput::success("Here are your habits.\nReading"));
  EXPECT_EQ(call({{"action", "update"}, {"habit", "Reading"}, {"status", "skip"}}),
            ToolOutput::success("Habit check-in saved (marked as skipped): Reading"));
  EXPECT_EQ(
      call({{"action", "list"}}),
      ToolOutput::success("Here are your habits.\nAll tracked habits are checked in for today."));
  EXPECT_EQ(call({{"action", "checkin"}}),
            ToolOutput::success("Specify which habit you completed using habits action=checkin "
                                "with `habit` (or `habits` array). Pending today:\nNone"));
  EXPECT_EQ(call({{"action", "checkin"}, {"habit", "Swim"}}),
            ToolOutput::error(
                "These habits are not tracked yet: Swim. Add them first with habits action=add."));
  EXPECT_EQ(call({{"action", "checkin"}, {"habit", "Art"}, {"status", "later"}}),
            ToolOutput::error("Invalid habit status 'later'. Use one of: done, missed, skipped."));

  EXPECT_EQ(read_text(dir / "log.csv"),
            "date,habit,status\n2026-03-11,Art,y\n2026-03-11,Yoga,y\n2026-03-11,Reading,s\n");
  EXPECT_EQ(call({{"action", "history"}}),
            ToolOutput::success("Habit history.\n2026-03-11  Reading  skipped\n"
                                "2026-03-11  Yoga  done\n2026-03-11  Art  done"));
  EXPECT_EQ(
      call({{"action", "search"}, {"query", "SKIPPED"}}),
      ToolOutput::success("Habit history search for 'SKIPPED'.\n2026-03-11  Reading  skipped"));
  EXPECT_EQ(call({{"action", "search"}, {"query", "swim"}}),
            ToolOutput::success("Searched habit history: no entries matched 'swim'."));
  EXPECT_EQ(call({{"action", "search"}}),
            ToolOutput::error("Missing required parameter: query for action 'search'"));

  EXPECT_EQ(call({{"action", "remove"}, {"habit", "ART"}}),
            ToolOutput::success("Removed habit: ART"));
  EXPECT_EQ(call({{"action", "remove"}, {"habit", "Art"}}),
            ToolOutput::success("Habit not found: Art"));
  EXPECT_EQ(call({{"action", "remove"}}),
            ToolOutput::error(
                "Missing required parameter: habit (or name) for habits add/remove action"));
  EXPECT_FALSE(call({{"action", "edith"}}).is_error);
  EXPECT_EQ(call({{"action", "delete"}}),
            ToolOutput::error("Unsupported habits action 'delete'. Use one of: list, add, remove, "
                              "update, history, search."));
  EXPECT_FALSE(fs::exists(home.data_dir() / "user_data" / ".git"));
}

TEST_F(HabitsTool, ABadLogLineFailsEveryCallUntilMended) {
  ASSERT_FALSE(call({{"action", "add"}, {"habit", "Read"}}).is_error);
  write_text(dir / "log.csv", "date,habit,status\n\n2024-01-01,Read,x\n2024-01-02,Read\n");
  const std::string failure = "Invalid habit status 'x' in " + (dir / "log.csv").string() +
                              " at line 3. Use one of: y, n, s.";
  EXPECT_EQ(call({{"action", "list"}}), ToolOutput::error(failure));
  EXPECT_EQ(call({{"action", "history"}}), ToolOutput::error(failure));
  write_text(dir / "log.csv", "date,habit,status\n2024-01-02,Read\nonefield\n");
  EXPECT_EQ(call({{"action", "history"}}),
            ToolOutput::success("Habit history.\n2024-01-02  Read  done"));
}

TEST_F(HabitsTool, AListInAnotherEncodingIsReportedAndKept) {
  write_text(dir / "habits.csv", "habit\nCaf\xE9\n");
  const ToolOutput out = call({{"action", "add"}, {"habit", "Run"}});
  EXPECT_TRUE(out.is_error);
  EXPECT_NE(out.output.find("Failed to read habits file"), std::string::npos) << out.output;
  EXPECT_EQ(read_text(dir / "habits.csv"), "habit\nCaf\xE9\n");
}

TEST_F(HabitsTool, ImportsOlderListsAndLogs) {
  const fs::path legacy = home.data_dir() / "user_data" / "habitctl" / "home";
  write_text(legacy / ".habitctl" / "habits", "# comment\n1 Meditate\n");
  write_text(legacy / ".habits", "2 meditate\n3 Walk\n");
  write_text(legacy / ".habitctl" / "log", "2024-01-01\tMeditate\ty\n2024-01-01\tMeditate\ty\n");
  EXPECT_EQ(call({{"action", "history"}}),
            ToolOutput::success("Habit history.\n2024-01-01  Meditate  done"));
  EXPECT_EQ(read_text(dir / "habits.csv"), "habit\nMeditate\nWalk\n");
  EXPECT_EQ(read_text(dir / "log.csv"), "date,habit,status\n2024-01-01,Meditate,y\n");
}

TEST_F(HabitsTool, ParallelCheckInsAndAddsLoseNothing) {
  for (int i = 0; i < 4; ++i)
    ASSERT_FALSE(call({{"action", "add"}, {"habit", "h" + std::to_string(i)}}).is_error);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        habits({{"action", "checkin"}, {"habit", "h" + std::to_string(t)}});
        habits({{"action", "add"}, {"habit", "t" + std::to_string(t) + "_" + std::to_string(i)}});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto entries = read_habit_log_entries(dir / "log.csv");
  ASSERT_TRUE(entries);
  EXPECT_EQ(entries->size(), 100u);
  EXPECT_EQ(read_habit_list(dir / "habits.csv")->size(), 104u);
}

}  // namespace
}  // namespace zentova::infra::tools::managed
