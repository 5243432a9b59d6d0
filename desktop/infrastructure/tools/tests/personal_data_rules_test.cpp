// The pure rules of the personal-data tools: argument screens, argument and output helpers,
// export handling and the rendering of program output.
#include <gtest/gtest.h>

#include "desktop/infrastructure/tools/process_operations/argument_screen.hpp"
#include "desktop/infrastructure/tools/process_operations/managed_cli.hpp"
#include "desktop/infrastructure/tools/process_operations/personal_data.hpp"
#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"

namespace zentova::infra::tools::managed {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

struct ScreenCase {
  Args args;
  std::optional<std::string> refused;  // the argument named in the refusal
};

void expect_screen(std::optional<std::string> (*screen)(const Args&),
                   const std::vector<ScreenCase>& cases) {
  for (const auto& c : cases) {
    const auto refusal = screen(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    if (!c.refused) {
      EXPECT_FALSE(refusal) << shown << ": " << refusal.value_or("");
      continue;
    }
    ASSERT_TRUE(refusal) << shown;
    EXPECT_NE(refusal->find("'" + *c.refused + "'"), std::string::npos) << *refusal;
  }
}

TEST(ArgumentScreen, TaskRefusesCommandsThatRunProgramsAndOverrides) {
  expect_screen(screen_task_args,
                {
                    {{"execute", "touch M"}, "execute"},
                    {{"exec", "touch M"}, "exec"},
                    {{"exe", "touch M"}, "exe"},
                    {{"rc.editor=touch M", "1", "edit"}, "rc.editor=touch M"},
                    {{"1", "edit"}, "edit"},
                    {{"1", "ed"}, "ed"},
                    {{"rc:/tmp/other", "list"}, "rc:/tmp/other"},
                    {{"config", "editor", "touch M"}, "config"},
                    {{"conf", "editor", "touch M"}, "conf"},
                    {{"sync"}, "sync"},
                    {{"sy"}, "sy"},
                    {{"--", "exec", "touch M"}, "exec"},
                    {{"status:pending", "execute"}, "execute"},
                    {{"add", "x", "rc.data.location=/tmp"}, "rc.data.location=/tmp"},
                    // Not commands, or not the first command word.
                    {{"add", "edit the report"}, std::nullopt},
                    {{"add", "execute"}, std::nullopt},
                    {{"list", "exec", "touch M"}, std::nullopt},
                    {{"exec touch M"}, std::nullopt},
                    {{"EXEC", "touch M"}, std::nullopt},
                    {{"1", "ex"}, std::nullopt},
                    {{"e"}, std::nullopt},
                    {{"7", "delete", "rc.confirmation=no"}, std::nullopt},
                    {{"rc.verbose:nothing", "rc.color=off", "next"}, std::nullopt},
                    {{"status:pending", "export"}, std::nullopt},
                });
}

TEST(ArgumentScreen, HledgerRefusesOutputFilesInEveryForm) {
  expect_screen(screen_hledger_args, {
                                         {{"print", "-o", "P"}, "-o"},
                                         {{"print", "-oP"}, "-oP"},
                                         {{"print", "-Eo", "P"}, "-Eo"},
                                         {{"print", "-EoP"}, "-EoP"},
                                         {{"print", "--output-file", "P"}, "--output-file"},
                                         {{"print", "--output-file=P"}, "--output-file=P"},
                                         {{"print", "--output-fi=P"}, "--output-fi=P"},
                                         {{"@args.txt"}, "@args.txt"},
                                         {{"-f", "x.journal", "balance"}, std::nullopt},
                                         {{"-fother.journal", "print"}, std::nullopt},
                                         {{"-Xo", "print"}, std::nullopt},
                                         {{"-p", "this month", "bal"}, std::nullopt},
                                         {{"-O", "csv", "print"}, std::nullopt},
                                         {{"register", "food"}, std::nullopt},
                                         {{"--output-format=csv"}, std::nullopt},
                                     });
}

TEST(ArgumentScreen, JrnlRefusesEditingConfigurationFilesAndEncryption) {
  expect_screen(screen_jrnl_args, {
                                      {{"--edit"}, "--edit"},
                                      {{"--ed"}, "--ed"},
                                      {{"--co", "editor:touch M"}, "--co"},
                                      {{"--config-override", "x:y"}, "--config-override"},
                                      {{"--config-file=/tmp/c"}, "--config-file=/tmp/c"},
                                      {{"--file", "/tmp/j"}, "--file"},
                                      {{"-o", "/tmp/out"}, "-o"},
                                      {{"-o/tmp/out"}, "-o/tmp/out"},
                                      {{"-on2026-01-01"}, "-on2026-01-01"},
                                      {{"--encrypt"}, "--encrypt"},
                                      {{"--decrypt"}, "--decrypt"},
                                      {{"-on", "2026-01-01", "-n", "3"}, std::nullopt},
                                      {{"-contains", "edit", "-n", "10"}, std::nullopt},
                                      {{"Went running"}, std::nullopt},
                                  });
}

TEST(ManagedArgs, ArgsArraysAndTheirMessages) {
  const std::pair<json, std::string> required[] = {
      {json::object(),
       "Missing required parameter: args (must be a non-empty array of strings for task)"},
      {json{{"args", "list"}}, "Invalid parameter 'args': expected array of strings for task"},
      {json{{"args", json::array()}},
       "Parameter 'args' must contain at least one argument for task"},
      {json{{"args", {"a", 2}}}, "Invalid parameter 'args[1]': expected string value"},
  };
  for (const auto& [input, text] : required) {
    auto parsed = parse_args_array(input, "task");
    ASSERT_FALSE(parsed) << input;
    EXPECT_EQ(parsed.error(), text);
  }
  EXPECT_EQ(*parse_args_array(json{{"args", {" a ", ""}}}, "task"), (Args{" a ", ""}));

  EXPECT_EQ(*parse_optional_args_array(json::object()), Args{});
  EXPECT_EQ(*parse_optional_args_array(json{{"args", json::array()}}), Args{});
  EXPECT_EQ(parse_optional_args_array(json{{"args", nullptr}}).error(),
            "Invalid parameter 'args': expected array of strings");
  EXPECT_EQ(parse_optional_args_array(json{{"args", {"a", true}}}).error(),
            "Invalid parameter 'args[1]': expected string value");
}

TEST(ManagedArgs, ValuesTextsAndCleanedOutput) {
  EXPECT_EQ(value_to_string(json("x y")), "x y");
  EXPECT_EQ(value_to_string(json(12)), "12");
  EXPECT_EQ(value_to_string(json(true)), "true");
  EXPECT_EQ(value_to_string(json(nullptr)), "null");
  EXPECT_EQ(value_to_string(json{{"a", 1}}), R"({"a":1})");

  EXPECT_EQ(clean_text_output("a  \n\n  b\r\n   \n"), "a\n  b");
  EXPECT_EQ(clean_text_output(""), "");

  EXPECT_EQ(custom_tool_id("My Tool!"), "custom_my_tool_");
  EXPECT_EQ(custom_tool_id("Déploy-2"), "custom_d_ploy_2");
}

TEST(ManagedOutput, RenderingOfProgramRuns) {
  auto run = [](int code, std::string out, std::string err, bool stopped = false) {
    ExternalRun r;
    r.exit_code = code;
    r.stdout_bytes = std::move(out);
    r.stderr_bytes = std::move(err);
    r.stopped = stopped;
    return render_process_output("kalker", r);
  };
  EXPECT_EQ(run(0, "", ""), ToolOutput::success("kalker executed successfully (no output)"));
  EXPECT_EQ(run(-1, "", ""), ToolOutput::error("kalker exited with code -1"));
  EXPECT_EQ(run(0, "out", "warn"), ToolOutput::success("out\n--- stderr ---\nwarn"));
  EXPECT_EQ(run(2, "", "bad"), ToolOutput::error("bad"));
  EXPECT_EQ(run(0, "x", "", true), ToolOutput::error("Command cancelled: stop signal received"));
  EXPECT_EQ(run(0, "a\xff", ""), ToolOutput::success("a\xEF\xBF\xBD"));
  // Cut at 20000 bytes on a character boundary.
  ToolOutput cut = run(0, std::string(19999, 'x') + "\xC3\xA9tail", "");
  EXPECT_EQ(cut.output, "Output (truncated):\n" + std::string(19999, 'x'));

  EXPECT_EQ(normalize_managed_cli_error("Math", ToolOutput::error("kalker is Not Installed")),
            ToolOutput::error("Math tools are still initializing. Please retry in a moment."));
  EXPECT_EQ(normalize_managed_cli_error("Math", ToolOutput::error("syntax error")),
            ToolOutput::error("syntax error"));
}

TEST(Todos, ExportReorderingAndTaskRendering) {
  const std::pair<Args, Args> orders[] = {
      {{"export", "status:pending"}, {"status:pending", "export"}},
      {{"export"}, {"export"}},
      {{"export", "next"}, {"export", "next"}},
      {{"status:pending", "export"}, {"status:pending", "export"}},
      {{"export", "a", "export", "b:c"}, {"a", "export", "b:c", "export"}},
  };
  for (const auto& [given, expected] : orders) EXPECT_EQ(reorder_export(given), expected);

  const json tasks = json::parse(
      R"([{"id":0,"description":"Zero","due":"20260212T000000Z"},{"description":"No id"},
          {"id":-3,"description":5},{"id":4,"description":"Four"}])");
  EXPECT_EQ(render_task_list(tasks, 12),
            "Found 4 task(s):\n[0] Zero due 20260212T000000Z\n[?] No id\n[?] untitled task\n"
            "[4] Four");
  EXPECT_EQ(render_task_list(tasks, 2),
            "Found 2 task(s):\n[0] Zero due 20260212T000000Z\n[?] No id");
}

}  // namespace
}  // namespace zentova::infra::tools::managed
