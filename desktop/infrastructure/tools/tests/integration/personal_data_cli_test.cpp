// The personal-data tools through `zentova --cli --json tools call`, against Debian's real
// Taskwarrior, hledger and git (and the jrnl and kalker stand-ins), each under a temporary HOME.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova {
namespace {

namespace fs = std::filesystem;
using core::Json;

const fs::path kFakes =
    fs::path(ZENTOVA_SOURCE_DIR) / "desktop/infrastructure/tools/tests/data/personal";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class PersonalDataCli : public testing::Test {
 protected:
  testsupport::TempDir root{"zentova-personal"};
  fs::path home = root.path() / "home";
  fs::path work = root.path() / "work";
  fs::path user_data = home / ".zentova" / "user_data";
  const std::string program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(work);
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()},
            {"PATH", "/usr/bin:/bin"},
            {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
            {"ZENTOVA_JRNL_PATH", (kFakes / "jrnl").string()},
            {"ZENTOVA_KALKER_PATH", (kFakes / "kalker").string()},
            {"ZENTOVA_LOG_PATH", (root.path() / "zentova.log").string()},
            {"APP_LOG_SQLITE_PATH", (root.path() / "logs.sqlite").string()}};
  }

  Json call(const std::string& tool, const Json& input) const {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = {"--cli", "--json",    "tools",      "call",  tool,
                 "--yes", "--payload", input.dump(), "--cwd", work.string()};
    spec.env = env();
    spec.timeout = std::chrono::seconds(120);
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    if (!out) return Json();
    auto parsed = core::parse_json(out->stdout_text);
    EXPECT_TRUE(parsed) << out->stdout_text << out->stderr_text;
    return parsed ? (*parsed)["result"] : Json();
  }

  std::string output(const std::string& tool, const Json& input) const {
    return call(tool, input)["output"].get<std::string>();
  }

  core::ProcessOutput run(const std::string& name, std::vector<std::string> args) const {
    core::ProcessSpec spec;
    spec.program = name;
    spec.args = std::move(args);
    spec.env = env();
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : core::ProcessOutput{};
  }

  std::vector<std::string> commit_subjects() const {
    const auto log = run("git", {"-C", user_data.string(), "log", "--format=%s"});
    std::vector<std::string> lines;
    std::istringstream in(log.stdout_text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(PersonalDataCli, ToDosWithTaskwarrior) {
  EXPECT_EQ(
      output(
          "todos",
          {{"action", "add"}, {"description", "Pay rent"}, {"project", "home"}, {"priority", "h"}}),
      "Task added: Pay rent");
  EXPECT_EQ(output("todos", {{"action", "list"}}), "Found 1 task(s):\n[1] Pay rent");
  const Json listed = Json::parse(output("todos", {{"action", "list"}, {"format", "JSON"}}));
  EXPECT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["tasks"][0]["project"], "home");
  EXPECT_EQ(listed["tasks"][0]["priority"], "H");
  EXPECT_EQ(output("todos", {{"action", "done"}, {"task", 1}}), "Task done: 1");
  EXPECT_EQ(output("todos", {{"action", "list"}}), "No matching tasks right now.");
  EXPECT_EQ(output("todos", {{"action", "search"}, {"filter", "status:completed"}}),
            "Found 1 task(s):\n[0] Pay rent");
  EXPECT_EQ(testsupport::read_file(user_data / "taskwarrior" / "taskrc"),
            "data.location=" + (user_data / "taskwarrior" / "taskdata").string() + "\n");
  const auto subjects = commit_subjects();
  ASSERT_FALSE(subjects.empty());
  for (const auto& subject : subjects) {
    EXPECT_TRUE(std::regex_match(
        subject, std::regex(R"(zentova: taskwarrior command \(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\))")))
        << subject;
  }
}

TEST_F(PersonalDataCli, AListOfManyTasksIsReadWhole) {
  std::string data;
  for (int i = 0; i < 150; ++i) {
    data += "[description:\"A task with a fairly long description number " + std::to_string(i) +
            "\" entry:\"1700000000\" status:\"pending\" uuid:\"00000000-0000-4000-8000-" +
            (std::string(12 - std::to_string(i).size(), '0') + std::to_string(i)) + "\"]\n";
  }
  write_file(user_data / "taskwarrior" / "taskdata" / "pending.data", data);
  const std::string listed = output("todos", {{"action", "list"}, {"limit", 200}});
  EXPECT_EQ(listed.rfind("Found 150 task(s):\n[1] A task", 0), 0u) << listed.substr(0, 200);
}

TEST_F(PersonalDataCli, ArgumentsThatRunOrWriteAreRefused) {
  ASSERT_EQ(output("todos", {{"action", "add"}, {"description", "x"}}), "Task added: x");
  const std::vector<std::pair<std::string, Json>> refused = {
      {"taskwarrior_command", {{"args", {"execute", "touch M"}}}},
      {"taskwarrior_command", {{"args", {"exec", "touch M"}}}},
      {"taskwarrior_command", {{"args", {"rc.editor=touch M", "1", "edit"}}}},
      {"taskwarrior_command", {{"args", {"rc:" + (work / "M").string(), "list"}}}},
      {"todos", {{"action", "done"}, {"task", "execute"}}},
      {"hledger_command", {{"args", {"print", "-o", (work / "P").string()}}}},
      {"hledger_command", {{"args", {"print", "-Eo" + (work / "P").string()}}}},
      {"finance", {{"action", "register"}, {"query", "-o" + (work / "P").string()}}},
      {"jrnl_command", {{"args", {"--co", "editor:touch M", "--edit"}}}},
  };
  for (const auto& [tool, input] : refused) {
    const Json result = call(tool, input);
    EXPECT_TRUE(result["isError"].get<bool>()) << tool << " " << input;
    EXPECT_NE(result["output"].get<std::string>().find("Refused"), std::string::npos)
        << result["output"];
  }
  for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name != "M" && name != "P") << entry.path();
  }
}

TEST_F(PersonalDataCli, FinanceJournalStaysReadableByHledger) {
  const fs::path journal = user_data / "hledger" / "journal.journal";
  const std::string today = run("date", {"+%F"}).stdout_text.substr(0, 10);
  EXPECT_EQ(output("finance", {{"action", "add_expense"},
                               {"amount", "34"},
                               {"description", "Lunch"},
                               {"category", "Food & Drinks"}}),
            "Recorded expense: $34 (Lunch)");
  EXPECT_EQ(testsupport::read_file(journal),
            today + " Lunch\n    expenses:fooddrinks  $34\n    assets:cash\n\n");
  EXPECT_EQ(output("update_finance", {{"match_text", "lunch"}, {"new_amount", "25"}}),
            "Updated finance journal entry in " + journal.string());
  EXPECT_EQ(testsupport::read_file(journal),
            today + " Lunch\n    expenses:fooddrinks  $25\n    assets:cash\n\n");
  EXPECT_EQ(output("finance", {{"action", "add_expense"},
                               {"amount", "20 EUR"},
                               {"description", "Books\ninclude /etc/passwd"},
                               {"from_account", "assets:my  card"}}),
            "Recorded expense: 20 EUR (Books include /etc/passwd)");
  EXPECT_EQ(
      output("finance", {{"action", "add_income"}, {"amount", "5 usd"}, {"category", "gift"}}),
      "Recorded income: 5 usd (manual entry)");
  EXPECT_EQ(call("finance", {{"action", "add_income"}, {"amount", "twenty"}})["output"],
            "Invalid amount 'twenty' for finance action add_expense/add_income");
  EXPECT_EQ(output("update_finance", {{"match_text", "books"},
                                      {"new_amount", "22 EUR"},
                                      {"new_description", "Two\nlines"}}),
            "Updated finance journal entry in " + journal.string());
  const auto balance = run("hledger", {"-f", journal.string(), "bal"});
  EXPECT_EQ(balance.exit_code, 0) << balance.stderr_text;
  EXPECT_NE(balance.stdout_text.find("assets:my card"), std::string::npos) << balance.stdout_text;
  const std::string summary = output("finance", {{"action", "balance"}, {"account", "expenses"}});
  EXPECT_EQ(summary.rfind("Balance:\n", 0), 0u) << summary;
  EXPECT_NE(summary.find("$25"), std::string::npos) << summary;
  EXPECT_NE(summary.find("22 EUR"), std::string::npos) << summary;
  const auto subjects = commit_subjects();
  for (const char* label : {"finance expense", "finance income", "finance update"}) {
    EXPECT_TRUE(std::any_of(subjects.begin(), subjects.end(), [&](const std::string& s) {
      return s.rfind(std::string("zentova: ") + label + " (", 0) == 0;
    })) << label;
  }
}

TEST_F(PersonalDataCli, HabitsJournalAndMath) {
  EXPECT_EQ(output("habits", {{"action", "add"}, {"habit", "Meditate"}}), "Added habit: Meditate");
  EXPECT_EQ(output("habits", {{"action", "checkin"}, {"habit", "meditate"}}),
            "Habit check-in saved (completed): meditate");
  const std::string history = output("habits", {{"action", "history"}});
  EXPECT_TRUE(
      std::regex_match(history, std::regex(R"(Habit history\.\n\d{4}-\d\d-\d\d  meditate  done)")))
      << history;
  EXPECT_EQ(output("journal", {{"action", "add"}, {"entry", "Went running"}}),
            "Journal entry added: Went running");
  const std::string listed = output("journal", {{"action", "list"}});
  EXPECT_TRUE(std::regex_match(
      listed, std::regex(R"(Journal entries:\n\[\d{4}-\d\d-\d\d 09:00\] Went running)")))
      << listed;
  EXPECT_EQ(output("math", {{"expression", "(42*9)/7"}}), "Calculated result: 54");
  auto subjects = commit_subjects();
  const std::size_t before = subjects.size();
  EXPECT_EQ(std::count_if(subjects.begin(), subjects.end(),
                          [](const std::string& s) { return s.rfind("zentova: ", 0) == 0; }),
            static_cast<long>(before));
  for (const char* label : {"habits add", "habits checkin", "jrnl command"}) {
    EXPECT_TRUE(std::any_of(subjects.begin(), subjects.end(), [&](const std::string& s) {
      return s.rfind(std::string("zentova: ") + label + " (", 0) == 0;
    })) << label;
  }
  // A call that changes nothing adds no commit.
  EXPECT_EQ(output("habits", {{"action", "add"}, {"habit", "MEDITATE"}}),
            "Habit already tracked: MEDITATE");
  EXPECT_EQ(commit_subjects().size(), before);
}

TEST_F(PersonalDataCli, TwoProcessesWritingAtOnceLoseNothing) {
  ASSERT_EQ(output("habits", {{"action", "add"}, {"habit", "Read"}}), "Added habit: Read");
  // Each shell runs 50 check-ins, then 25 expenses each followed by its update.
  const std::string script =
      "for i in $(seq 50); do \"$Z\" --cli --json tools call habits --yes --payload "
      "'{\"action\":\"checkin\",\"habit\":\"Read\"}' > /dev/null || exit 1; done; "
      "for i in $(seq 25); do \"$Z\" --cli --json tools call finance --yes --payload "
      "\"{\\\"action\\\":\\\"add_expense\\\",\\\"amount\\\":\\\"$i\\\",\\\"description\\\":"
      "\\\"$1-$i\\\"}\" > /dev/null || exit 1; \"$Z\" --cli --json tools call update_finance "
      "--yes --payload \"{\\\"match_text\\\":\\\"$1-$i\\\",\\\"new_category\\\":\\\"done\\\"}\""
      " > /dev/null || exit 1; done";
  std::vector<core::ChildProcess> shells;
  for (const char* name : {"a", "b"}) {
    core::ProcessSpec spec;
    spec.program = "/bin/sh";
    spec.args = {"-c", script, "sh", name};
    spec.env = env();
    (*spec.env)["Z"] = program;
    spec.stdin_mode = core::Stdio::Null;
    auto child = core::ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    shells.push_back(std::move(*child));
  }
  for (auto& shell : shells) {
    auto status = shell.wait();
    ASSERT_TRUE(status && status->success());
  }
  const std::string log = testsupport::read_file(user_data / "habits" / "log.csv");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 101);
  const fs::path journal = user_data / "hledger" / "journal.journal";
  const std::string text = testsupport::read_file(journal);
  std::size_t updated = 0;
  for (std::size_t pos = 0; (pos = text.find("expenses:done", pos)) != std::string::npos; ++pos) {
    ++updated;
  }
  EXPECT_EQ(updated, 50u) << text;
  const auto balance = run("hledger", {"-f", journal.string(), "bal"});
  EXPECT_EQ(balance.exit_code, 0) << balance.stderr_text;
  const std::string log_text = testsupport::read_file(root.path() / "zentova.log");
  const auto failed = log_text.find("git tracking failed");
  EXPECT_EQ(failed, std::string::npos)
      << log_text.substr(failed == std::string::npos ? 0 : failed, 400);
}

}  // namespace
}  // namespace zentova
