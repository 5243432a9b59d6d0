// Runs `zentova --cli system ...` as separate processes, with real buses and displays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "testsupport/process_watch.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::cli {
namespace {

namespace fs = std::filesystem;
using core::Json;
using namespace std::chrono_literals;

class SystemCliTest : public ::testing::Test {
 protected:
  testsupport::TempDir root;
  fs::path home = root.path() / "home";
  const std::string program = std::string(ZENTOVA_BINARY_DIR) + "/desktop/main/zentova";

  void SetUp() override { fs::create_directories(home); }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home.string()},
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
            {"XDG_RUNTIME_DIR", root.path().string()},
            {"ZENTOVA_LOG_PATH", (root.path() / "log").string()},
            {"APP_LOG_SQLITE_PATH", (root.path() / "logs.sqlite").string()}};
  }

  struct Ran {
    Json envelope;
    int exit_code = -1;
    std::string stderr_text;
  };

  // `prefix` runs the executable under another program (a bus or a display).
  Ran run(std::vector<std::string> args, std::optional<std::string> input = std::string(),
          std::map<std::string, std::string> extra_env = {},
          std::vector<std::string> prefix = {}) const {
    core::ProcessSpec spec;
    spec.program = prefix.empty() ? program : prefix.front();
    if (!prefix.empty()) {
      spec.args.assign(prefix.begin() + 1, prefix.end());
      spec.args.push_back(program);
    }
    spec.args.insert(spec.args.end(), {"--cli", "system"});
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.args.push_back("--json");
    auto environment = env();
    for (auto& [key, value] : extra_env) environment[key] = value;
    spec.env = environment;
    spec.stdin_data = input;
    spec.timeout = std::chrono::seconds(120);
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    return {Json::parse(out->stdout_text, nullptr, false), out->exit_code, out->stderr_text};
  }

  void allow_echo() const {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = {"--cli",
                 "settings",
                 "set",
                 "shellApproval",
                 R"({"defaultAction":"ask","rules":[{"pattern":"echo *","action":"allow"}]})",
                 "--json"};
    spec.env = env();
    auto out = core::run_process(spec);
    ASSERT_TRUE(out && out->exit_code == 0) << (out ? out->stdout_text + out->stderr_text : "");
  }
};

TEST_F(SystemCliTest, StatusWrapsEachServiceAndNeverFails) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"status"}}) {
    const Ran ran = run(args);
    ASSERT_EQ(ran.exit_code, 0);
    const Json& result = ran.envelope["result"];
    EXPECT_EQ(result["processCount"], (Json{{"data", 0}, {"success", true}}));
    for (const char* key : {"keepAwake", "telemetry", "virtualDisplay"}) {
      EXPECT_EQ(result[key]["success"], false) << key;
      EXPECT_NE(result[key]["error"].get<std::string>().find("not available yet"),
                std::string::npos);
    }
  }
  EXPECT_EQ(run({"process-count"}).envelope["result"], (Json{{"count", 0}}));
  const Json silent = run({"silent-tools"}).envelope["result"];
  EXPECT_EQ(silent["mcpServerPrefixes"], Json::array({"screentime"}));
  EXPECT_GE(silent["tools"].size(), 42u);
  EXPECT_TRUE(std::is_sorted(silent["tools"].begin(), silent["tools"].end()));
}

TEST_F(SystemCliTest, WordsAndActions) {
  struct Case {
    std::vector<std::string> args;
    std::string status;
    std::string message_part;
  };
  const std::vector<Case> cases{
      {{"Status"}, "error", "Status"},
      {{"pick-folder", "--yes"}, "unsupported_in_headless", "GUI picker"},
      {{"open-url", "https://x"}, "unsupported_in_headless", "headless CLI mode"},
      {{"permissions", "open"}, "unsupported_in_headless", "System Settings"},
      {{"permissions", "grant"}, "error", "Unknown system permissions command 'grant'"},
      {{"permissions", "status", " Full-Disk "}, "error", "not applicable"},
      {{"permissions", "status", "camera"}, "error", "Unknown permission kind 'camera'"},
      {{"permissions", "request"}, "error", "--kind"},
      {{"experiments", "toggle"}, "error", "Expected status or configure."},
      {{"experiments", "configure", "--payload", "{}"}, "error", "`virtual_display`"},
      {{"shell", "ls", "--yes"}, "error", "Unknown system shell command 'ls'. Expected run."},
      {{"shell", "--yes", "ls"}, "error", "Unknown system shell command '--yes'. Expected run."},
      {{"shell", "run", "--yes"}, "error", "system shell run --yes requires COMMAND"},
      {{"file-exists"}, "error", "--path"},
      {{"agent-file"}, "error", "--folder"},
      {{"data-reset", "Preview"}, "error", "Unknown system data-reset command 'Preview'"},
      {{"data-reset", "--yes", "execute"}, "error", "command '--yes'"},
      {{"data-reset", "execute", "--yes"}, "error", "data reset execution request requires"},
      {{"data-reset", "execute", "--yes", "--payload", R"({"categoryIds":["nope"]})"},
       "error",
       "unknown variant"},
  };
  for (const auto& c : cases) {
    const Ran ran = run(c.args);
    EXPECT_EQ(ran.envelope["status"], c.status) << ran.envelope.dump();
    EXPECT_NE(ran.envelope["message"].get<std::string>().find(c.message_part), std::string::npos)
        << ran.envelope.dump();
  }
  EXPECT_EQ(run({"experiments", "configure", "--payload", R"({"virtual_display":true})"})
                .envelope["result"]["configured"],
            true);
}

TEST_F(SystemCliTest, PathsAndAgentFile) {
  const auto with_home = [&](std::vector<std::string> args, std::string value) {
    return run(std::move(args), std::string(), {{"HOME", std::move(value)}}).envelope["result"];
  };
  EXPECT_EQ(with_home({"expand-path", "~/x"}, "/tmp/h/"), (Json{{"path", "/tmp/h//x"}}));
  EXPECT_EQ(with_home({"file-exists", "~/x"}, "/tmp/h/"),
            (Json{{"exists", false}, {"path", "~/x"}}));
  std::ofstream(home / "there") << "x";
  fs::create_symlink(home / "gone", home / "dangling");
  EXPECT_EQ(run({"file-exists", "--path", "~/there"}).envelope["result"]["exists"], true);
  EXPECT_EQ(run({"file-exists", "~/dangling"}).envelope["result"]["exists"], false);

  EXPECT_EQ(run({"agent-file", "~"}).envelope["result"], (Json{{"file", nullptr}}));
  ASSERT_EQ(::mkfifo((home / "AGENT.md").c_str(), 0600), 0);
  const Ran fifo = run({"agent-file", "--folder", home.string()});
  EXPECT_EQ(fifo.envelope["message"], "Failed to read AGENT.md: not a regular file");
  fs::remove(home / "AGENT.md");
  std::ofstream(home / "CLAUDE.md") << "be brief";
  EXPECT_EQ(run({"agent-file", "~"}).envelope["result"]["file"]["content"], "be brief");
}

TEST_F(SystemCliTest, FileExistsWithoutHomeLooksInTheCurrentFolder) {
  // Without HOME, "~/x" is "./x": relative to where the command runs.
  const fs::path cwd = root.path() / "cwd";
  fs::create_directories(cwd);
  std::ofstream(cwd / "here") << "x";
  auto environment = env();
  environment.erase("HOME");
  const auto file_exists = [&](const std::string& path) {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = {"--cli", "system", "file-exists", path, "--json"};
    spec.env = environment;
    spec.cwd = cwd.string();
    auto out = core::run_process(spec);
    EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->stdout_text : out.error());
    return out ? Json::parse(out->stdout_text, nullptr, false)["result"] : Json();
  };
  EXPECT_EQ(file_exists("~/here"), (Json{{"exists", true}, {"path", "~/here"}}));
  EXPECT_EQ(file_exists("~/absent"), (Json{{"exists", false}, {"path", "~/absent"}}));
  EXPECT_EQ(file_exists("~"), (Json{{"exists", false}, {"path", "~"}}));
}

TEST_F(SystemCliTest, DataResetNeedsYesAndReportsEachItem) {
  const fs::path memory = home / ".zentova" / "zentova_memory";
  fs::create_directories(memory);
  std::ofstream(memory / "m") << "x";
  fs::create_directories(root.path() / "outside");
  std::ofstream(root.path() / "outside" / "keep") << "k";
  fs::create_directory_symlink(root.path() / "outside", home / ".zentova" / ".ingest");
  const std::string payload = R"({"categoryIds":["memory","memory"]})";

  const Ran refused = run({"data-reset", "execute", "--payload", payload});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.envelope["message"],
            "system data-reset execute requires --yes because it deletes local app data.");
  EXPECT_TRUE(fs::exists(memory / "m"));

  const Json preview = run({"data-reset"}).envelope["result"];
  EXPECT_EQ(preview["categories"].size(), 7u);

  const Json done =
      run({"data-reset", "execute", "--payload", payload, "--yes"}).envelope["result"];
  EXPECT_EQ(done["requiresRestart"], true);
  ASSERT_EQ(done["outcomes"].size(), 2u);
  EXPECT_EQ(done["outcomes"][0]["status"], "deleted");
  EXPECT_EQ(done["outcomes"][1]["status"], "deleted");  // the link, not its target
  EXPECT_FALSE(fs::exists(memory));
  EXPECT_TRUE(fs::exists(root.path() / "outside" / "keep"));
  const Json again = run({"data-reset", "execute", "--yes", "--payload", payload}).envelope;
  EXPECT_EQ(again["result"]["outcomes"][0]["status"], "skippedMissing");
  EXPECT_EQ(run({"data-reset", "execute", "--yes", "--payload", R"({"categoryIds":[]})"})
                .envelope["result"]["outcomes"],
            Json::array());

  auto environment = env();
  environment.erase("HOME");
  core::ProcessSpec spec;
  spec.program = program;
  spec.args = {"--cli", "system", "data-reset", "--json"};
  spec.env = environment;
  auto unset = core::run_process(spec);
  ASSERT_TRUE(unset);
  EXPECT_NE(unset->stdout_text.find("HOME is not set; cannot resolve Zentova data paths"),
            std::string::npos);
}

TEST_F(SystemCliTest, RunBashScreensAsksAndRuns) {
  const Ran no_yes = run({"run-bash", "echo", "hi"});
  EXPECT_EQ(no_yes.exit_code, 1);
  EXPECT_EQ(no_yes.envelope["message"],
            "system run-bash requires --yes because it executes a local shell command.");

  const std::string marker = (root.path() / "made").string();
  const Ran approved = run({"run-bash", "--yes", "touch", marker}, "a\n");
  EXPECT_EQ(approved.envelope["result"]["exitCode"], 0) << approved.envelope.dump();
  EXPECT_EQ(approved.envelope["result"]["approval"]["kind"], "user_prompt");
  EXPECT_TRUE(fs::exists(marker));

  const std::string second = (root.path() / "second").string();
  const Ran unanswered = run({"shell", "run", "--yes", "touch", second}, std::string());
  EXPECT_EQ(unanswered.envelope["message"],
            "Shell command requires approval and was denied or timed out.");
  EXPECT_FALSE(fs::exists(second));

  EXPECT_NE(run({"run-bash", "--yes", "rm", "-rf", "/"})
                .envelope["message"]
                .get<std::string>()
                .find("blocked for safety"),
            std::string::npos);

  const Ran exit2 = run({"run-bash", "--yes", "--cwd", "~", "--command", "exit 2"}, "a\n");
  EXPECT_EQ(exit2.envelope["status"], "ok");
  EXPECT_EQ(exit2.envelope["result"]["exitCode"], 2);
  EXPECT_EQ(exit2.envelope["result"]["workingDir"], fs::canonical(home).string());
}

// SIGINT and SIGTERM end the run, during the approval prompt or while the command runs: the
// command's whole process group goes, and the CLI ends by the signal.
TEST_F(SystemCliTest, SignalsEndTheRunAndItsProcessGroup) {
  struct Case {
    int sig;
    bool approved;
  };
  for (const Case c : {Case{SIGINT, true}, Case{SIGTERM, true}, Case{SIGINT, false}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.sig << " approved " << c.approved);
    const fs::path pid_file = root.path() / ("sleep-" + std::to_string(c.sig) + "-" +
                                             std::to_string(static_cast<int>(c.approved)));
    core::ProcessSpec spec;
    spec.program = program;
    // The sleep is a grandchild: only a kill of the group reaches it.
    spec.args = {"--cli", "system",    "run-bash",
                 "--yes", "--command", "sleep 600 & echo $! > '" + pid_file.string() + "'; wait",
                 "--json"};
    spec.env = env();
    auto child = core::ChildProcess::spawn(spec);
    ASSERT_TRUE(child) << child.error();
    if (c.approved) {
      ASSERT_TRUE(child->write_stdin("a\n"));
      ASSERT_TRUE(testsupport::wait_until([&] { return fs::exists(pid_file); }, 30s));
    } else {
      std::string line;
      while (line.find("  input: ") == std::string::npos) {
        auto read = child->read_line(core::Stream::Stderr, {}, 30s);
        ASSERT_TRUE(read && *read) << "no approval prompt";
        line = **read;
      }
    }
    child->signal(c.sig);  // the CLI leads its group, as in a terminal's foreground job
    auto status = child->wait();
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(status->signal, c.sig);
    std::string out;
    while (auto read = child->read_line(core::Stream::Stdout, {}, 5s)) {
      if (!*read) break;
      out += **read;
    }
    const Json envelope = Json::parse(out, nullptr, false);
    EXPECT_EQ(envelope["message"], std::string("System command task failed: interrupted by ") +
                                       (c.sig == SIGINT ? "SIGINT" : "SIGTERM"))
        << out;
    if (c.approved) {
      const auto sleeper = testsupport::read_pid_file(pid_file);
      ASSERT_TRUE(sleeper);
      EXPECT_TRUE(testsupport::wait_until([&] { return testsupport::process_ended(*sleeper); }, 5s))
          << "the command's group outlived the CLI";
    } else {
      EXPECT_FALSE(fs::exists(pid_file));
    }
  }
}

TEST_F(SystemCliTest, EnvironmentAdditionsNeedTheirOwnApproval) {
  allow_echo();
  const Ran allowed = run({"run-bash", "--yes", "echo", "hi"});
  EXPECT_EQ(allowed.envelope["result"]["approval"]["kind"], "policy_allow");
  EXPECT_EQ(allowed.envelope["result"]["stdout"], "hi");

  const Ran denied = run({"run-bash", "--yes", "--env", "X=1", "echo", "hi"}, "deny\n");
  EXPECT_EQ(denied.envelope["message"],
            "Shell command requires approval and was denied or timed out.");
  EXPECT_NE(denied.stderr_text.find(R"("command":"X='1' echo hi")"), std::string::npos)
      << denied.stderr_text;

  const Ran approved = run({"run-bash", "--yes", "--env", "X=1", "--command", "echo $X"}, "a\n");
  EXPECT_EQ(approved.envelope["result"]["stdout"], "1");
}

TEST_F(SystemCliTest, PermissionsFollowTheBusAndTheDisplay) {
  const Json bare = run({"permissions"}, std::string(), {{"DISPLAY", ":999"}}).envelope["result"];
  EXPECT_EQ(bare["accessibility"], "not_determined");
  EXPECT_EQ(bare["screen_recording"], "not_determined");
  EXPECT_EQ(bare["full_disk_access"]["error"],
            "Full disk access is not applicable on this platform.");

  if (!fs::exists("/usr/bin/dbus-run-session") || !fs::exists("/usr/bin/xvfb-run")) {
    GTEST_SKIP() << "dbus-run-session or xvfb-run is missing";
  }
  const Json real = run({"permissions"}, std::string(), {},
                        {"/usr/bin/xvfb-run", "-a", "/usr/bin/dbus-run-session", "--"})
                        .envelope["result"];
  EXPECT_EQ(real["accessibility"], "authorized") << real.dump();
  EXPECT_EQ(real["screen_recording"], "authorized") << real.dump();
  EXPECT_EQ(
      run({"permissions", "request", "screen"}, std::string(), {}, {"/usr/bin/xvfb-run", "-a"})
          .envelope["result"]["status"],
      "authorized");

  // A private session bus, with the services of `services` to start on demand.
  const auto bus_config = [&](const std::string& name, const std::string& services) {
    const fs::path config = root.path() / name;
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                          << services
                          << "<policy context=\"default\"><allow send_destination=\"*\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    return "--config-file=" + config.string();
  };
  // A bus without the accessibility service answers not_determined.
  const Json lone = run({"permissions", "status", "accessibility"}, std::string(), {},
                        {"/usr/bin/dbus-run-session", bus_config("lone.conf", ""), "--"})
                        .envelope["result"];
  EXPECT_EQ(lone["status"], "not_determined");

  // A bus whose accessibility service never comes up (the bus itself waits 25 s for it): the
  // probe gives up after its own second and answers not_determined.
  const fs::path services = root.path() / "services";
  fs::create_directories(services);
  std::ofstream(services / "org.a11y.Bus.service")
      << "[D-BUS Service]\nName=org.a11y.Bus\nExec=/bin/sh -c 'exec sleep 5 >/dev/null 2>&1'\n";
  core::ProcessSpec silent;
  silent.program = "/usr/bin/dbus-run-session";
  silent.args = {bus_config("silent.conf", "<servicedir>" + services.string() + "</servicedir>"),
                 "--",
                 program,
                 "--cli",
                 "system",
                 "permissions",
                 "--json"};
  silent.env = env();
  silent.timeout = 15s;
  auto out = core::run_process(silent);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->timed_out) << "the probe waited for the bus";
  EXPECT_EQ(Json::parse(out->stdout_text, nullptr, false)["result"]["accessibility"],
            "not_determined")
      << out->stdout_text << out->stderr_text;
}

}  // namespace
}  // namespace zentova::cli
