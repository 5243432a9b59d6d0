// The web page tools driving a real WebKitGTK engine under Xvfb, against a loopback site.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

#include "desktop/infrastructure/browser/browser_view.hpp"
#include "desktop/infrastructure/tools/web/web_operations.hpp"
#include "testsupport/loopback_http_server.hpp"
#include "testsupport/temp_home.hpp"
#include "testsupport/webkit_browser/webkit_browser.hpp"
#include "testsupport/webkit_browser/xvfb_display.hpp"

namespace zentova::infra::tools::web_operations {
namespace {

using nlohmann::json;

constexpr const char* kHome = R"(<!doctype html><html><head><title>Home</title>
<link rel="canonical" href="/home-canonical"></head>
<body><div class="wrapper">
<nav><a href="/login" id="signin">Sign in</a>
<button id="menu" onclick="document.title='Menu opened'">Menu</button></nav>
<div class="card" id="card"><h2>Docs card</h2><p>Read the documentation here</p>
<a href="/docs">Open docs</a></div>
<p>Plain paragraph text</p></div></body></html>)";

constexpr const char* kLogin = R"(<!doctype html><html><head><title>Login</title></head>
<body><h1>Login page</h1>
<form action="/submit" method="post"><input name="user" id="user">
<textarea id="note" name="note"></textarea><button type="submit">Send</button></form>
<div id="rich" contenteditable="true"></div><div id="plain">plain</div></body></html>)";

constexpr const char* kLong = R"(<!doctype html><html><head><title>Long</title></head>
<body style="margin:0"><div id="box" style="height:100px;overflow:auto">
<div style="height:1000px">inner</div></div><div style="height:5000px">Tall page</div>
</body></html>)";

std::string results_page() {
  std::string page = "<!doctype html><html><head><title>Results</title></head><body>";
  page += R"(<a href="/search?q=next">Next page link</a>)";
  page += R"(<a href="/preferences">Preferences link</a>)";
  page += R"(<a href="http://accounts.127.0.0.1/login">Sign in to accounts</a>)";
  for (int i = 1; i <= 8; ++i) {
    const std::string n = std::to_string(i);
    const std::string href = i % 2 ? "/url?q=https://r" + n + ".example/page&amp;sa=U"
                                   : "https://r" + n + ".example/direct";
    page += "<div class=\"g\"><a href=\"" + href + "\"><h3>Result number " + n +
            "</h3></a><span>Snippet for result " + n + "</span></div>";
  }
  page += R"(<div class="g"><a href="https://blank.example/"><h3>Blank snippet</h3></a></div>)";
  return page + "</body></html>";
}

class WebToolsInEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto display = testsupport::XvfbDisplay::start();
    ASSERT_TRUE(display) << display.error();
    xvfb = std::move(*display);
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    auto started = testsupport::WebKitBrowser::start();
    ASSERT_TRUE(started) << started.error();
    engine = *started;
    browser::set_browser_view(engine);
    before_any_page = web_extract_text(json::object());

    site = std::make_unique<testsupport::LoopbackHttpServer>();
    auto& server = site->server();
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kHome, "text/html");
    });
    server.Get("/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kLogin, "text/html");
    });
    server.Get("/docs", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>Docs</title></head><body>Docs page</body></html>",
                      "text/html");
    });
    server.Get("/long", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kLong, "text/html");
    });
    server.Get("/search", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(results_page(), "text/html");
    });
    server.Post("/submit", [](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(posted_mutex);
        posted.push_back(req.body);
      }
      res.set_content("<html><head><title>Thanks</title></head><body>Thanks</body></html>",
                      "text/html");
    });
    site->start();
  }

  static void TearDownTestSuite() {
    browser::set_browser_view(nullptr);
    engine.reset();
    site.reset();
    // Xvfb is left running: should the engine's teardown still be under way, its thread holds
    // the X connection, and losing the server makes GTK end the process with a failure. The
    // server goes with the process (die_with_parent).
  }

  static std::string url(const std::string& path) { return site->url(path); }

  static inline std::unique_ptr<testsupport::XvfbDisplay> xvfb;
  static inline std::shared_ptr<testsupport::WebKitBrowser> engine;
  static inline std::unique_ptr<testsupport::LoopbackHttpServer> site;
  static inline ToolOutput before_any_page;
  static inline std::mutex posted_mutex;
  static inline std::vector<std::string> posted;
};

TEST_F(WebToolsInEngine, ReadingBeforeAnyPageFails) {
  EXPECT_TRUE(before_any_page.is_error);
  EXPECT_EQ(before_any_page.output, "Browser View has no active page");
}

TEST_F(WebToolsInEngine, ScriptLiteralsArriveExact) {
  ASSERT_FALSE(web_open(json{{"url", url("/")}}).is_error);
  const std::string awkward = "quote\" back\\slash\n\r\t\b\f\x01\x1f </script> \u2028\u2029 é 😀 /";
  auto echoed = engine->evaluate_javascript(
      "(function (s) { return s; })(" + js_literal(awkward) + ")", 5000);
  ASSERT_TRUE(echoed) << echoed.error();
  EXPECT_EQ(*echoed, awkward);
  auto thrown = engine->evaluate_javascript("(function () { throw new Error('boom'); })()", 5000);
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("boom"), std::string::npos);
}

TEST_F(WebToolsInEngine, OpenListFindClickAndRead) {
  const auto opened = web_open(json{{"url", url("/")}, {"new_tab", true}});
  ASSERT_FALSE(opened.is_error) << opened.output;
  EXPECT_EQ(opened.output,
            "Loaded page in a new hidden Browser View tab.\nPage title: Home\nURL: " + url("/") +
                "\nCanonical URL: " + url("/home-canonical"));
  EXPECT_FALSE(engine->is_shown());

  const auto listed = web_list_clickables(json::object());
  ASSERT_FALSE(listed.is_error) << listed.output;
  EXPECT_EQ(listed.output.substr(0, listed.output.find("\n1. ")),
            "Page title: Home\nURL: " + url("/") + "\nClickable elements: 3");
  EXPECT_NE(listed.output.find("`#signin` [a] Sign in\n   href=/login"), std::string::npos)
      << listed.output;
  EXPECT_NE(listed.output.find("`#menu` [button] Menu"), std::string::npos);
  EXPECT_NE(listed.output.find("[a] Open docs"), std::string::npos);
  EXPECT_EQ(listed.output.find("[body]"), std::string::npos) << listed.output;
  EXPECT_EQ(listed.output.find("#card"), std::string::npos) << listed.output;

  const auto found = web_find_selector(json{{"query", "Sign in"}});
  ASSERT_FALSE(found.is_error) << found.output;
  EXPECT_NE(found.output.find("Selector: `#signin`\nElement tag: a\nMatch reason: visible text "
                              "(score=95)"),
            std::string::npos)
      << found.output;

  const auto clicked = web_click(json{{"selector", "#signin"}});
  ASSERT_FALSE(clicked.is_error) << clicked.output;
  EXPECT_NE(clicked.output.find("Matched by: selector\nResolved selector: `#signin`\nElement tag: "
                                "A\n"),
            std::string::npos)
      << clicked.output;
  const auto text = web_extract_text(json::object());
  ASSERT_FALSE(text.is_error) << text.output;
  EXPECT_EQ(
      text.output.rfind("Page title: Login\nURL: " + url("/login") + "\nText:\nLogin page\n", 0),
      0u)
      << text.output;
}

TEST_F(WebToolsInEngine, CardClickMovesToItsLinkAndMissesExplainThemselves) {
  ASSERT_FALSE(web_open(json{{"url", url("/")}}).is_error);
  const auto card = web_click(json{{"selector", "#card"}});
  ASSERT_FALSE(card.is_error) << card.output;
  EXPECT_NE(card.output.find("Matched by: selector-descendant\nResolved selector: "
                             "`a[href*=\"/docs\"]`\nElement tag: A\nPage title: Docs"),
            std::string::npos)
      << card.output;

  ASSERT_FALSE(web_open(json{{"url", url("/")}}).is_error);
  const auto label = web_click(json{{"selector", "button[title=\"Menu\"]"}});
  ASSERT_FALSE(label.is_error) << label.output;
  EXPECT_NE(label.output.find("Matched by: label-fallback\nResolved selector: `#menu`"),
            std::string::npos)
      << label.output;
  const auto missing = web_click(json{{"selector", "#nothing-here"}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.output.rfind("No element found for selector: #nothing-here Top clickable "
                                 "candidates: a -> Sign in | button -> Menu | a -> Open docs",
                                 0),
            0u)
      << missing.output;
  const auto invalid = web_click(json{{"selector", "a[[["}});
  EXPECT_EQ(invalid.output.rfind("Selector parse failed (", 0), 0u) << invalid.output;
}

TEST_F(WebToolsInEngine, TypeIntoFieldsAndSubmitToTheServer) {
  ASSERT_FALSE(web_open(json{{"url", url("/login")}}).is_error);
  const auto rich = web_type(json{{"selector", "#rich"}, {"text", "rich text"}});
  ASSERT_FALSE(rich.is_error) << rich.output;
  EXPECT_EQ(rich.output.rfind("Typed into selector `#rich` in Browser View.\nElement tag: DIV\n"
                              "Submitted: false\nPage title: Login",
                              0),
            0u)
      << rich.output;
  const auto plain = web_type(json{{"selector", "#plain"}, {"value", "x"}});
  EXPECT_EQ(plain.output, "Element matched by #plain is not typable.");
  ASSERT_FALSE(web_type(json{{"selector", "#user"}, {"text", " alice "}}).is_error);
  const auto submitted = web_type(json{{"selector", "#note"}, {"text", "a & b"}, {"submit", true}});
  ASSERT_FALSE(submitted.is_error) << submitted.output;
  EXPECT_NE(submitted.output.find("Submitted: true\nPage title: Thanks"), std::string::npos)
      << submitted.output;
  std::lock_guard lock(posted_mutex);
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), "user=alice&note=a+%26+b");
}

TEST_F(WebToolsInEngine, ScrollThePageAndAContainer) {
  ASSERT_FALSE(web_open(json{{"url", url("/long")}}).is_error);
  const auto page = web_scroll(json::object());
  ASSERT_FALSE(page.is_error) << page.output;
  EXPECT_EQ(page.output,
            "Scrolled Browser View down by 700px.\nScroll target: page\nScroll "
            "position: x=0, y=700\nPage title: Long\nURL: " +
                url("/long"));
  const auto box = web_scroll(json{{"selector", "#box"}, {"amount", 250}});
  ASSERT_FALSE(box.is_error) << box.output;
  EXPECT_NE(box.output.find("Scroll target: `#box`\nScroll position: x=0, y=250\n"),
            std::string::npos)
      << box.output;
}

TEST_F(WebToolsInEngine, SearchListsUnwrappedResults) {
  testsupport::ScopedEnv base("ZENTOVA_WEB_SEARCH_BASE_URL", site->base_url());
  const auto out = web_search(json{{"query", "zentova tools"}});
  ASSERT_FALSE(out.is_error) << out.output;
  std::string expected =
      "Loaded Google search in Browser View.\nSearch results loaded.\nQuery: zentova tools\n"
      "Search URL: " +
      url("/search?q=zentova+tools") + "\nPage title: Results\nTop results:\n";
  for (int i = 1; i <= 6; ++i) {
    const std::string n = std::to_string(i);
    expected += n + ". Result number " + n + "\n   URL: https://r" + n + ".example/" +
                (i % 2 ? "page" : "direct") + "\n   Snippet: Snippet for result " + n + "\n";
  }
  expected += "Visible page text excerpt:\n";
  EXPECT_EQ(out.output.substr(0, expected.size()), expected) << out.output;
}

}  // namespace
}  // namespace zentova::infra::tools::web_operations

// The engine's thread stays parked until the process ends, and the engine's exit-time handlers
// and child processes can stall an ordinary exit. Once the results are written and flushed,
// the program leaves at once.
int main(int argc, char** argv) {
  // The engine's threads read the environment (font set-up among others) while tests run. A
  // variable a test sets later is made here first, before any thread starts, so setting it then
  // replaces a value in place instead of growing the environment under those readers. An empty
  // search base means the default one.
  setenv("ZENTOVA_WEB_SEARCH_BASE_URL", "", 0);
  testing::InitGoogleMock(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(result);
}
