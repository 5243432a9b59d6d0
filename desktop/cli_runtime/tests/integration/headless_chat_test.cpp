// The command-line chat through the real executable, against the fake model service running as
// a program of its own: one-shot turns with terminal approvals and NDJSON, the session ledger
// across processes, stops from a second process, and the REPL in tmux.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/process/process.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli_runtime {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

std::filesystem::path binary(const char* relative) {
  return std::filesystem::path(ZENTOVA_BINARY_DIR) / relative;
}

std::vector<json> json_lines(const std::string& text) {
  std::vector<json> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line));
  return out;
}

std::vector<std::string> types_of(const std::vector<json>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) out.push_back(line.value("type", std::string("<envelope>")));
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool process_running(const std::string& pattern) {
  core::ProcessSpec spec;
  spec.program = "pgrep";
  spec.args = {"-f", pattern};
  auto out = core::run_process(spec);
  return out && out->exit_code == 0;
}

class HeadlessChatTest : public ::testing::Test {
 protected:
  // Starts the fake service with the replies and points the settings at it. The endpoint check
  // of every provider registration takes one reply first.
  void serve(const json& replies, json extra_settings = json::object()) {
    json script = json::array({{{"text", {"OK"}}}});
    for (const auto& reply : replies) script.push_back(reply);
    std::ofstream(home_.path() / "script.json") << script.dump();
    core::ProcessSpec spec;
    spec.program = binary("testsupport/fake_provider_program/zentova_fake_provider").string();
    spec.args = {(home_.path() / "script.json").string()};
    auto child = core::ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    provider_.emplace(std::move(*child));
    auto port = provider_->read_line(core::Stream::Stdout, {}, 10000ms);
    ASSERT_TRUE(port && *port) << "the fake service gave no port";
    json settings = {{"modelProvider", "openai-compatible"},
                     {"openaiCompatibleEndpoints",
                      {{{"id", "fake"},
                        {"name", "Fake"},
                        {"baseUrl", "http://127.0.0.1:" + **port + "/v1"},
                        {"modelId", "fake-model"}}}},
                     {"selectedOpenAiCompatibleEndpointId", "fake"}};
    settings.update(extra_settings);
    std::filesystem::create_directories(home_.data_dir() / "v1");
    std::ofstream(home_.data_dir() / "v1" / "app_settings.json") << settings.dump();
  }

  core::ProcessSpec zentova(const Words& args, std::optional<std::string> input) const {
    core::ProcessSpec spec;
    spec.program = binary("desktop/main/zentova").string();
    spec.args = {"--cli"};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env_overrides["HOME"] = home_.path().string();
    spec.env_overrides["ZENTOVA_LOG_PATH"] = (home_.path() / "zentova.log").string();
    spec.env_overrides["ZENTOVA_SECRET_STORE_BACKEND"] = "file";
    spec.env_remove = {"ZENTOVA_HEADLESS_CHAT_SESSION_DIR", "OPENAI_API_KEY"};
    if (input) {
      spec.stdin_data = *input;
    } else {
      spec.stdin_mode = core::Stdio::Null;
    }
    spec.timeout = 60s;
    return spec;
  }

  core::ProcessOutput run(const Words& args, std::optional<std::string> input = std::string()) {
    auto out = core::run_process(zentova(args, std::move(input)));
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out.value_or(core::ProcessOutput{});
  }

  json run_tool_script(const std::string& command) const {
    return json::array(
        {{{"toolCalls",
           {{{"id", "call_1"}, {"name", "run_command"}, {"arguments", {{"command", command}}}}}}},
         {{"text", {"do", "ne"}}}});
  }

  std::string marker() const { return (home_.path() / "ok").string(); }

  testsupport::TempHome home_;
  std::optional<core::ChildProcess> provider_;
};

TEST_F(HeadlessChatTest, ApprovedToolRunsAndStdoutIsPureNdjson) {
  serve(run_tool_script("touch " + marker()));
  const auto out = run(
      {"chat", "run", "--message", "go", "--event-format", "ndjson", "--session-id", "s1"}, "a\n");
  ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
  const auto lines = json_lines(out.stdout_text);
  const auto types = types_of(lines);
  for (const char* type :
       {"tool_approval_required", "tool_start", "tool_complete", "text_delta", "complete"}) {
    EXPECT_TRUE(contains(types, type)) << type << "\n" << out.stdout_text;
  }
  EXPECT_EQ(types.back(), "<envelope>");
  EXPECT_EQ(lines.back()["result"]["reply"], "done");
  EXPECT_EQ(lines.back()["result"]["sessionId"], "s1");
  EXPECT_NE(out.stderr_text.find("Tool approval required"), std::string::npos);
  EXPECT_NE(out.stderr_text.find("  tool: run_command"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(marker()));

  // jq reads the whole stream as JSON.
  std::ofstream(home_.path() / "out.ndjson") << out.stdout_text;
  core::ProcessSpec jq;
  jq.program = "jq";
  jq.args = {"-e", "-s", "length > 3", (home_.path() / "out.ndjson").string()};
  auto checked = core::run_process(jq);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exit_code, 0) << checked->stderr_text;

  // The ledger kept the whole turn; its file is private.
  const auto events = run({"chat", "events", "s1", "--json"});
  ASSERT_EQ(events.exit_code, 0) << events.stdout_text;
  const json envelope = json::parse(events.stdout_text);
  std::vector<std::string> kinds;
  for (const auto& event : envelope["result"]["events"]) kinds.push_back(event["type"]);
  EXPECT_EQ(kinds.front(), "run_started");
  EXPECT_EQ(kinds.back(), "run_completed");
  for (const char* kind : {"chat_tool_approval_required", "chat_tool_start", "chat_text_delta",
                           "chat_complete", "tool_approval_attribution"}) {
    EXPECT_TRUE(contains(kinds, kind)) << kind;
  }
  for (std::size_t i = 0; i < envelope["result"]["events"].size(); ++i) {
    EXPECT_EQ(envelope["result"]["events"][i]["sequence"], i + 1);
  }
  EXPECT_EQ(envelope["result"]["session"]["status"], "completed");
  struct stat file {};
  ASSERT_EQ(::stat((home_.data_dir() / "headless_chat_sessions" / "s1.json").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(HeadlessChatTest, DeniedOrUnansweredToolNeverRuns) {
  for (const std::optional<std::string>& input :
       {std::optional<std::string>("d\n"), std::optional<std::string>()}) {
    serve(run_tool_script("touch " + marker()));
    const auto out = run({"chat", "run", "go", "--event-format", "ndjson"}, input);
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_TRUE(contains(types_of(json_lines(out.stdout_text)), "tool_denied")) << out.stdout_text;
    EXPECT_FALSE(std::filesystem::exists(marker()));
  }
}

TEST_F(HeadlessChatTest, ShellRuleAllowsWithoutAPrompt) {
  serve(run_tool_script("touch " + marker()),
        {{"shellApproval",
          {{"defaultAction", "ask"},
           {"rules", {{{"id", "r-touch"}, {"pattern", "touch *"}, {"action", "allow"}}}}}}});
  const auto out = run({"chat", "run", "go"}, std::nullopt);
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(out.stderr_text.find("Tool approval required"), std::string::npos) << out.stderr_text;
  EXPECT_TRUE(std::filesystem::exists(marker()));
  const auto tested =
      run({"approvals", "test", "run_command", "--input", R"({"command":"touch x"})", "--json"});
  const json test = json::parse(tested.stdout_text);
  EXPECT_EQ(test["result"]["verdict"], "allow");
  EXPECT_EQ(test["result"]["matchedRulePattern"], "touch *");
  const auto respond = run({"approvals", "respond", "r1", "yes"});
  EXPECT_EQ(respond.exit_code, 1);
  EXPECT_NE(respond.stderr_text.find("No pending approval request with id: r1"), std::string::npos);
}

TEST_F(HeadlessChatTest, StopFromAnotherProcessEndsTheTurnAndItsCommand) {
  serve(run_tool_script("sleep 29.75"));
  auto first = core::ChildProcess::spawn(
      zentova({"chat", "run", "go", "--session-id", "s1", "--event-format", "ndjson"}, "a\n"));
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->write_stdin("a\n"));
  bool started = false;
  for (int i = 0; i < 200 && !started; ++i) {
    started = process_running("sleep 29.75");
    if (!started) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(started);
  const auto stop = run({"chat", "stop", "s1", "--json"});
  ASSERT_EQ(stop.exit_code, 0) << stop.stderr_text;
  EXPECT_EQ(json::parse(stop.stdout_text)["result"]["stopEffect"], "intent_only");
  auto ended = first->wait_for(2000ms);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->has_value()) << "the stopped turn did not end within 2 s";
  EXPECT_FALSE(process_running("sleep 29.75"));
  const json events = json::parse(run({"chat", "events", "s1", "--json"}).stdout_text);
  std::vector<std::string> kinds;
  for (const auto& event : events["result"]["events"]) kinds.push_back(event["type"]);
  EXPECT_TRUE(contains(kinds, "stop_requested"));
}

TEST_F(HeadlessChatTest, FailuresAreErrorEnvelopes) {
  const auto unknown = run({"chat", "run", "hi", "--provider", "nope", "--json"});
  EXPECT_EQ(unknown.exit_code, 1);
  const json envelope = json::parse(unknown.stdout_text);
  EXPECT_EQ(envelope["status"], "error");
  const auto bad_id = run({"chat", "run", "hi", "--session-id", "a b", "--json"});
  EXPECT_EQ(bad_id.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(home_.data_dir() / "headless_chat_sessions"));
}

TEST_F(HeadlessChatTest, SessionsFamilyAnswers) {
  const auto last = run({"sessions", "last", "--json"});
  EXPECT_EQ(last.exit_code, 0) << last.stdout_text;
  EXPECT_TRUE(json::parse(last.stdout_text)["result"]["lastSessionId"].is_null());
  const auto search = run({"sessions", "search", "x", "--json"});
  EXPECT_EQ(search.exit_code, 0) << search.stdout_text;
  EXPECT_TRUE(json::parse(search.stdout_text)["result"].contains("isError"));
}

// The REPL on a real terminal: tmux runs it, keys are typed into the pane and the screen is read.
class ReplTmuxTest : public HeadlessChatTest {
 protected:
  void TearDown() override {
    if (started_) (void)tmux({"kill-server"});
  }

  core::ProcessOutput tmux(const Words& args) const {
    core::ProcessSpec spec;
    spec.program = "tmux";
    spec.args = {"-S", (home_.path() / "tmux.sock").string()};
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.stdin_mode = core::Stdio::Null;
    spec.timeout = 10s;
    return core::run_process(spec).value_or(core::ProcessOutput{});
  }

  std::string screen() const { return tmux({"capture-pane", "-p", "-t", "repl"}).stdout_text; }

  bool wait_for_screen(const std::string& text, std::chrono::milliseconds limit = 15s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  void type(const Words& keys) const {
    Words args = {"send-keys", "-t", "repl"};
    args.insert(args.end(), keys.begin(), keys.end());
    (void)tmux(args);
  }

  // Runs `zentova --cli` in a tmux pane; the exit code shows on the screen afterwards.
  void start_repl() {
    const std::string command = "env HOME=" + home_.path().string() +
                                " ZENTOVA_SECRET_STORE_BACKEND=file ZENTOVA_LOG_PATH=" +
                                (home_.path() / "zentova.log").string() + " " +
                                binary("desktop/main/zentova").string() +
                                " --cli; echo exit=$?; sleep 60";
    auto started = tmux({"new-session", "-d", "-s", "repl", "-x", "200", "-y", "50", command});
    ASSERT_EQ(started.exit_code, 0) << started.stderr_text;
    started_ = true;
    ASSERT_TRUE(wait_for_screen("CLI ready: provider=")) << screen();
    ASSERT_TRUE(wait_for_screen("zentova>")) << screen();
  }

  bool started_ = false;
};

TEST_F(ReplTmuxTest, ConversationApprovalsCommandsHistoryAndEnd) {
  serve(json::array({{{"text", {"hel", "lo there"}}},
                     {{"toolCalls",
                       {{{"id", "call_1"},
                         {"name", "run_command"},
                         {"arguments", {{"command", "touch " + marker()}}}}}}},
                     {{"text", {"all done"}}}}));
  start_repl();

  type({"hello", "Enter"});
  ASSERT_TRUE(wait_for_screen("hello there")) << screen();

  type({"do it", "Enter"});
  ASSERT_TRUE(wait_for_screen("Decision [approve/session/deny/abort]:")) << screen();
  type({"a", "Enter"});
  ASSERT_TRUE(wait_for_screen("all done")) << screen();
  EXPECT_TRUE(std::filesystem::exists(marker()));

  type({"/providers list --json", "Enter"});
  ASSERT_TRUE(wait_for_screen("{\"status\":\"ok\"")) << screen();

  type({"/clear", "Enter"});
  ASSERT_TRUE(wait_for_screen("Cleared chat history.")) << screen();

  // The up arrow brings the last line back; running it again clears again.
  type({"Up", "Enter"});
  const auto end = std::chrono::steady_clock::now() + 10s;
  std::size_t count = 0;
  while (std::chrono::steady_clock::now() < end) {
    const std::string text = screen();
    count = 0;
    for (auto at = text.find("Cleared chat history."); at != std::string::npos;
         at = text.find("Cleared chat history.", at + 1)) {
      ++count;
    }
    if (count >= 2) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(count, 2u) << screen();

  type({"C-d"});
  EXPECT_TRUE(wait_for_screen("exit=0")) << screen();
}

TEST_F(ReplTmuxTest, CtrlCStopsTurnsAndFailedTurnsKeepTheRepl) {
  serve(json::array({{{"text", {"a", "b", "c", "d", "e", "f", "g", "h"}}, {"delayMs", 1000}},
                     {{"text", {"second reply"}}},
                     {{"status", 400}, {"body", R"({"error":{"message":"bad request"}})"}},
                     {{"text", {"still here"}}}}));
  start_repl();
  // At the prompt: the typed text is dropped, the next line stands alone.
  type({"abc"});
  std::this_thread::sleep_for(300ms);
  type({"C-c"});
  std::this_thread::sleep_for(300ms);
  type({"/clear", "Enter"});
  ASSERT_TRUE(wait_for_screen("Cleared chat history.")) << screen();
  // During a turn: the turn stops and the REPL takes the next line.
  type({"slow", "Enter"});
  ASSERT_TRUE(wait_for_screen("zentova> slow\na")) << screen();
  type({"C-c"});
  type({"again", "Enter"});
  EXPECT_TRUE(wait_for_screen("second reply", 5s)) << screen();
  EXPECT_EQ(screen().find("abcd"), std::string::npos) << screen();
  // A failed turn is reported and the conversation goes on.
  type({"boom", "Enter"});
  ASSERT_TRUE(wait_for_screen("Error: ")) << screen();
  type({"more", "Enter"});
  EXPECT_TRUE(wait_for_screen("still here")) << screen();
  type({"/exit", "Enter"});
  EXPECT_TRUE(wait_for_screen("exit=0")) << screen();
}

}  // namespace
}  // namespace zentova::cli_runtime
