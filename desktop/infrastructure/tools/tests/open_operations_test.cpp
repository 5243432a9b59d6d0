#include "desktop/infrastructure/tools/open_operations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <thread>

#include "desktop/infrastructure/tools/tests/tool_test_support.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::tools::open_operations {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(OpenApplication, CandidatesInTheOrderOfTrial) {
  struct Case {
    const char* target;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"system preferences", {"System Settings", "system preferences", "systempreferences"}},
      {"System Preferences", {"System Preferences", "System Settings", "SystemPreferences"}},
      {"Google Chrome", {"Google Chrome", "GoogleChrome"}},
      {"MAIL APP", {"MAIL APP", "MAILAPP", "Mail"}},
      {"firefox", {"firefox"}},
      {"TextEdit", {"TextEdit"}},  // the alias equals the target ignoring case
      {"Find My", {"Find My", "FindMy"}},
  };
  for (const Case& c : cases) EXPECT_EQ(application_candidates(c.target), c.candidates) << c.target;
}

TEST(OpenUrl, ExpectedHostsTimeoutsAndBrowserNames) {
  const std::pair<const char*, const char*> hosts[] = {
      {"https://www.Example.COM/path?q=1", "example.com"},
      {"http://user:pw@Docs.Example.org:8443/x", "docs.example.org"},
      {"example.test/x", "example.test"},
      {"ftp://files.example.net/a", "ftp"},  // no http(s) scheme: "https://" goes in front
      {"https://", ""},
  };
  for (const auto& [url, host] : hosts) EXPECT_EQ(expected_host(url), host) << url;
  EXPECT_EQ(clamp_page_timeout(100), 500u);
  EXPECT_EQ(clamp_page_timeout(0), 500u);
  EXPECT_EQ(clamp_page_timeout(60000), 30000u);
  EXPECT_EQ(clamp_page_timeout(12000), 12000u);
  for (const char* app : {"Firefox", "Google-chrome", "Chromium", "Brave-browser", "firefox-esr"}) {
    EXPECT_TRUE(is_browser_name(app)) << app;
  }
  for (const char* app : {"XTerm", "Thunar", ""}) EXPECT_FALSE(is_browser_name(app)) << app;
}

TEST(OpenUrl, InputShapes) {
  const std::string none =
      "No URL specified (expected input.url, input.target, or raw string input)";
  struct Case {
    json input;
    std::optional<std::string> url;  // absent: the error
    bool wait = true;
    std::uint64_t timeout = 12000;
  };
  const Case cases[] = {
      {json("example.com"), "https://example.com"},
      {json{{"url", 5}, {"target", "site.test"}}, "https://site.test"},
      {json{{"url", "   "}, {"target", "site.test"}}, std::nullopt},
      {json{{"args", {{"url", "ftp://x"}}}}, "ftp://x"},
      {json(nullptr), std::nullopt},
      {json(3), std::nullopt},
      {json::object(), std::nullopt},
      {json{{"url", "a://b"}, {"wait_for_page", "false"}, {"wait_timeout_ms", -5}}, "a://b"},
      {json{{"url", "x"}, {"wait_for_page", false}, {"wait_timeout_ms", 2.5}}, "https://x", false},
      {json{{"url", "x"}, {"wait_timeout_ms", "100"}}, "https://x"},
      {json{{"url", "x"}, {"wait_timeout_ms", 0}}, "https://x", true, 0},
  };
  for (const Case& c : cases) {
    auto request = read_open_url_input(c.input);
    if (!c.url) {
      ASSERT_FALSE(request) << c.input.dump();
      EXPECT_EQ(request.error(), none);
      continue;
    }
    ASSERT_TRUE(request) << c.input.dump();
    EXPECT_EQ(request->url, *c.url);
    EXPECT_EQ(request->wait_for_page, c.wait) << c.input.dump();
    EXPECT_EQ(request->timeout_ms, c.timeout) << c.input.dump();
  }
}

// Stand-ins for xdg-open and gio that record their arguments and answer as told.
struct LauncherStubs : testing::Test {
  testsupport::TempHome home;
  fs::path bin = home.path() / "bin";
  fs::path calls = home.path() / "calls.txt";
  std::optional<testsupport::ScopedEnv> path;

  void SetUp() override {
    fs::create_directories(bin);
    path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
    stub("xdg-open", "exit 0");
    stub("gio", "exit 0");
  }
  void stub(const std::string& name, const std::string& body) {
    test::write_text(bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + calls.string() +
                                     "'\n" + body + "\n");
    ::chmod((bin / name).c_str(), 0755);
  }
  std::string recorded() const { return test::read_text(calls); }
};

TEST_F(LauncherStubs, PathTargetsGoToXdgOpen) {
  EXPECT_EQ(open_application(json{{"target", "~/Documents/report.pdf"}}),
            ToolOutput::success("Opened: ~/Documents/report.pdf"));
  EXPECT_EQ(open_application(json{{"target", "Xcode.app"}}),
            ToolOutput::success("Opened: Xcode.app"));
  EXPECT_EQ(recorded(), "xdg-open ~/Documents/report.pdf\nxdg-open Xcode.app\n");
  stub("xdg-open", "exit 4");
  EXPECT_EQ(open_application(json{{"target", "/x/y"}}),
            ToolOutput::error("Unable to open '/x/y': exit code 4"));
  stub("xdg-open", "echo '  no handler  ' >&2; exit 1");
  EXPECT_EQ(open_application(json{{"target", "/x/y"}}),
            ToolOutput::error("Unable to open '/x/y': no handler"));
  for (const json& input : {json::object(), json{{"target", ""}}, json{{"target", 5}}, json("x")}) {
    EXPECT_EQ(open_application(input), ToolOutput::error("No target specified"));
  }
}

TEST_F(LauncherStubs, NamesGoThroughDesktopEntriesAndGio) {
  testsupport::ScopedEnv data_home("XDG_DATA_HOME", (home.path() / "data").string());
  testsupport::ScopedEnv data_dirs("XDG_DATA_DIRS", (home.path() / "none").string());
  const fs::path entry = home.path() / "data/applications/googlechrome.desktop";
  test::write_text(entry, "[Desktop Entry]\nType=Application\nName=Web\nExec=true\n");
  // "Google Chrome" has no entry; its second candidate matches the file id.
  EXPECT_EQ(open_application(json{{"target", "Google Chrome"}}),
            ToolOutput::success("Opened: GoogleChrome"));
  EXPECT_EQ(recorded(), "gio launch " + entry.string() + "\n");

  stub("gio", "echo 'cannot launch' >&2; exit 2");
  EXPECT_EQ(open_application(json{{"target", "Google Chrome"}}),
            ToolOutput::error("Unable to find application named 'Google Chrome'. Try ui_list_apps "
                              "with query/regex to find the exact app name. Attempts: Google "
                              "Chrome -> no application entry named 'Google Chrome' | "
                              "GoogleChrome -> cannot launch"));
  stub("gio", "exit 2");  // a failure without a message records nothing
  EXPECT_EQ(open_application(json{{"target", "googlechrome"}}),
            ToolOutput::error("Unable to find application named 'googlechrome'. Try ui_list_apps "
                              "with query/regex to find the exact app name. "));
}

// The page wait reads the front window through the hook: a scripted sequence of readings.
struct ScriptedFront {
  std::deque<std::optional<platform::FrontmostWindow>> readings;
  std::optional<platform::FrontmostWindow> last;
  std::optional<platform::FrontmostWindow> operator()() {
    if (!readings.empty()) {
      last = readings.front();
      readings.pop_front();
    }
    return last;
  }
};

PageWait scripted(std::vector<std::optional<platform::FrontmostWindow>> readings) {
  auto front = std::make_shared<ScriptedFront>();
  front->readings.assign(readings.begin(), readings.end());
  return PageWait{[front] { return (*front)(); }, 5ms};
}

TEST_F(LauncherStubs, PageWaitConfirmsOnlyAStableChangedOrMatchingBrowserTitle) {
  using W = platform::FrontmostWindow;
  const std::string url = "https://www.example.test/x";
  const std::string opened = "Opened URL in default browser: " + url;
  const std::string timed_out = opened + " (navigation readiness not confirmed before timeout)";

  EXPECT_EQ(open_url_internal(url, false, 0, scripted({})), ToolOutput::success(opened));

  // Baseline, then a terminal, then the browser twice with a title naming the host.
  auto ready = open_url_internal(
      url, true, 2000,
      scripted({W{"XTerm", "shell"}, W{"XTerm", "other"}, W{"Firefox", " Example.test page "},
                W{"Firefox", "Example.test page"}}));
  EXPECT_FALSE(ready.is_error);
  EXPECT_EQ(ready.output.rfind(opened + " (ready after ", 0), 0u) << ready.output;
  EXPECT_NE(ready.output.find("ms in Firefox: Example.test page)"), std::string::npos);

  // The same title as before the call, never naming the host: never confirmed.
  EXPECT_EQ(open_url_internal(url, true, 500,
                              scripted({W{"Firefox", "Start page"}, W{"Firefox", "Start page"}})),
            ToolOutput::success(timed_out));
  // A title that changes on every reading is never stable.
  std::vector<std::optional<W>> changing{W{"Firefox", "base"}};
  for (int i = 0; i < 400; ++i) changing.push_back(W{"Firefox", "t" + std::to_string(i)});
  EXPECT_EQ(open_url_internal(url, true, 500, scripted(changing)), ToolOutput::success(timed_out));
  // Nothing readable (no window manager): the timeout remark.
  EXPECT_EQ(open_url_internal(url, true, 500, scripted({std::nullopt})),
            ToolOutput::success(timed_out));
  EXPECT_NE(recorded().find("xdg-open " + url + "\n"), std::string::npos);
}

TEST_F(LauncherStubs, AMissingOpenerIsAnError) {
  testsupport::ScopedEnv empty_path("PATH", bin.string());
  fs::remove(bin / "xdg-open");
  auto out = open_url_internal("https://x", false, 0, scripted({}));
  EXPECT_TRUE(out.is_error);
  EXPECT_EQ(out.output.rfind("Error opening URL https://x: ", 0), 0u) << out.output;
}

}  // namespace
}  // namespace zentova::infra::tools::open_operations
