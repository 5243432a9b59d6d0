// The agent's desktop tools driven through the real executable against a real X session: Xvfb
// with openbox, xterm standing in for a browser window, xdg-utils and gio.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>
#include <vips/vips8>

#include "core/json/json.hpp"
#include "core/process/process.hpp"
#include "desktop/platform/x11/x11_display.hpp"
#include "testsupport/files.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << body;
  ::chmod(path.c_str(), 0755);
}

bool wait_for_file(const fs::path& path) {
  for (auto until = Clock::now() + 20s; Clock::now() < until; std::this_thread::sleep_for(20ms)) {
    if (fs::exists(path)) return true;
  }
  return false;
}

void kill_pid_in(const fs::path& pid_file) {
  const pid_t pid = std::atoi(testsupport::read_file(pid_file).c_str());
  if (pid > 0) ::kill(pid, SIGKILL);
}

// One X server with a window manager for the whole suite, on a display number the server
// picks itself (other builds run their own at the same time).
class DesktopSession : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(VIPS_INIT("desktop_session_test"), 0);
    dir_ = new testsupport::TempDir("zentova-xsession");
    core::ProcessSpec xvfb;
    xvfb.program = "Xvfb";
    xvfb.args = {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
    xvfb.stdin_mode = core::Stdio::Null;
    xvfb.stderr_mode = core::Stdio::Null;
    xvfb.die_with_parent = true;
    auto server = core::ChildProcess::spawn(xvfb);
    ASSERT_TRUE(server) << server.error();
    auto number = server->read_line(core::Stream::Stdout, {}, 30s);
    ASSERT_TRUE(number && *number) << (number ? "closed" : number.error());
    display_ = ":" + **number;
    server_ = new core::ChildProcess(std::move(*server));

    const fs::path ready = dir_->path() / "wm-ready";
    core::ProcessSpec wm;
    wm.program = "openbox";
    wm.args = {"--startup", "touch " + ready.string()};
    wm.env_overrides = {{"DISPLAY", display_}, {"HOME", dir_->path().string()}};
    wm.stdin_mode = core::Stdio::Null;
    wm.stdout_mode = core::Stdio::Null;
    wm.stderr_mode = core::Stdio::Null;
    wm.die_with_parent = true;
    auto openbox = core::ChildProcess::spawn(wm);
    ASSERT_TRUE(openbox) << openbox.error();
    window_manager_ = new core::ChildProcess(std::move(*openbox));
    ASSERT_TRUE(wait_for_file(ready));
  }

  static void TearDownTestSuite() {
    delete window_manager_;  // the handles kill and reap
    delete server_;
    delete dir_;
  }

  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // `zentova --cli --json tools call NAME --yes --payload JSON` in this session.
  nlohmann::json call_tool(const std::string& name, const std::string& payload,
                           std::map<std::string, std::string> env = {},
                           std::vector<std::string> unset = {}) {
    core::ProcessSpec spec;
    spec.program = (fs::path(ZENTOVA_BINARY_DIR) / "desktop/main/zentova").string();
    spec.args = {"--cli", "--json", "tools", "call", name, "--yes", "--payload", payload};
    spec.env_overrides = {{"DISPLAY", display_},
                          {"HOME", home_.path().string()},
                          {"ZENTOVA_LOG_PATH", (home_.path() / "zentova.log").string()},
                          {"ZENTOVA_SECRET_STORE_BACKEND", "file"},
                          {"XDG_DATA_HOME", (home_.path() / "data").string()},
                          {"XDG_DATA_DIRS", (home_.path() / "no-system-entries").string()}};
    if (!env.count("WAYLAND_DISPLAY")) spec.env_remove = {"WAYLAND_DISPLAY"};
    for (auto& [key, value] : env) spec.env_overrides[key] = value;
    for (auto& key : unset) {
      spec.env_overrides.erase(key);
      spec.env_remove.push_back(key);
    }
    spec.timeout = 60s;
    auto out = core::run_process(spec);
    EXPECT_TRUE(out) << out.error();
    if (!out) return {};
    EXPECT_EQ(out->exit_code, 0) << out->stderr_text;
    auto envelope = nlohmann::json::parse(out->stdout_text, nullptr, false);
    EXPECT_FALSE(envelope.is_discarded()) << out->stdout_text;
    return envelope.is_discarded() ? nlohmann::json() : envelope["result"];
  }

  static void run_in_session(const std::string& program, std::vector<std::string> args) {
    core::ProcessSpec spec;
    spec.program = program;
    spec.args = std::move(args);
    spec.env_overrides = {{"DISPLAY", display_}};
    spec.timeout = 30s;
    auto out = core::run_process(spec);
    ASSERT_TRUE(out && out->exit_code == 0) << (out ? out->stderr_text : out.error());
  }

  static inline testsupport::TempDir* dir_ = nullptr;
  static inline core::ChildProcess* server_ = nullptr;
  static inline core::ChildProcess* window_manager_ = nullptr;
  static inline std::string display_;
  testsupport::TempDir home_{"zentova-xsession-home"};
};

TEST_F(DesktopSession, ScreenshotOfARedScreenIsAPrivatePngOfTheWholeScreen) {
  run_in_session("xsetroot", {"-solid", "red"});
  auto result = call_tool("take_screenshot", "{}");
  ASSERT_FALSE(result["isError"].get<bool>()) << result.dump();
  auto answer = nlohmann::json::parse(result["output"].get<std::string>());
  EXPECT_EQ(answer["media_type"], "image/png");
  EXPECT_EQ(answer["image_width"], 1280);
  EXPECT_EQ(answer["image_height"], 800);
  const fs::path path = answer["image_path"].get<std::string>();
  struct stat info {};
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto image = vips::VImage::new_from_file(path.c_str());
  ASSERT_EQ(image.width(), 1280);
  ASSERT_EQ(image.height(), 800);
  for (auto [x, y] : {std::pair{0, 0}, std::pair{1279, 799}, std::pair{640, 400}}) {
    EXPECT_EQ(image.getpoint(x, y), (std::vector<double>{255, 0, 0})) << x << "," << y;
  }
  fs::remove(path);
}

TEST_F(DesktopSession, ScreenshotWithoutAUsableDisplaySaysSo) {
  const std::string no_display = "Screenshot capture unavailable: no active X display was found";
  auto unset = call_tool("take_screenshot", "{}", {}, {"DISPLAY"});
  EXPECT_EQ(unset["output"].get<std::string>().rfind(no_display, 0), 0u) << unset.dump();
  // A display number with no server behind it.
  auto unreachable = call_tool("take_screenshot", "{}", {{"DISPLAY", ":65000"}});
  EXPECT_EQ(unreachable["output"].get<std::string>().rfind(no_display, 0), 0u)
      << unreachable.dump();
  auto wayland =
      call_tool("take_screenshot", "{}", {{"WAYLAND_DISPLAY", "wayland-0"}}, {"DISPLAY"});
  EXPECT_EQ(
      wayland["output"].get<std::string>().rfind(
          "Screenshot capture unavailable: this is a Wayland session without an X display", 0),
      0u)
      << wayland.dump();
  EXPECT_TRUE(wayland["isError"].get<bool>());
}

TEST_F(DesktopSession, OpenUrlWaitsUntilTheBrowserWindowShowsThePage) {
  const fs::path browser = home_.path() / "browser.sh";
  const fs::path pid_file = home_.path() / "browser.pid";
  write_script(browser, "#!/bin/sh\necho $$ > '" + pid_file.string() +
                            "'\nexec xterm -class Firefox -T \"$1 - Browser\" -e sleep 60\n");
  auto result =
      call_tool("open_url", R"({"url":"example.test/x"})", {{"BROWSER", browser.string()}});
  EXPECT_FALSE(result["isError"].get<bool>());
  EXPECT_TRUE(std::regex_match(
      result["output"].get<std::string>(),
      std::regex(R"(Opened URL in default browser: https://example\.test/x \(ready after \d+ms )"
                 R"(in Firefox: https://example\.test/x - Browser\))")))
      << result.dump();

  // The same window as this process reads it.
  testsupport::ScopedEnv display("DISPLAY", display_);
  auto front = platform::frontmost_app_and_title();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->app, "Firefox");
  EXPECT_EQ(front->title, "https://example.test/x - Browser");
  kill_pid_in(pid_file);
}

TEST_F(DesktopSession, OpenApplicationLaunchesTheDesktopEntryByName) {
  const fs::path marker = home_.path() / "marker";
  fs::create_directories(home_.path() / "data/applications");
  std::ofstream(home_.path() / "data/applications/marker-tool.desktop")
      << "[Desktop Entry]\nType=Application\nName=Marker Tool\nExec=sh -c \"touch "
      << marker.string() << "\"\n";
  auto result = call_tool("open_application", R"({"target":"Marker Tool"})");
  EXPECT_EQ(result["output"], "Opened: Marker Tool") << result.dump();
  EXPECT_TRUE(wait_for_file(marker));
}

TEST_F(DesktopSession, RunCommandAnswersWithoutWaitingForABackgroundJob) {
  const fs::path pid_file = home_.path() / "bg.pid";
  auto result = call_tool(
      "run_command",
      nlohmann::json{{"command", "printf 'a\\nb\\n'; sleep 600 & echo $! > " + pid_file.string()}}
          .dump());
  EXPECT_EQ(result["output"], "a\nb");
  EXPECT_FALSE(result["isError"].get<bool>());
  kill_pid_in(pid_file);
}

}  // namespace
}  // namespace zentova
