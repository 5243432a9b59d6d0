#include "desktop/infrastructure/tools/web/web_operations.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "desktop/infrastructure/browser/browser_view.hpp"
#include "testsupport/temp_home.hpp"

namespace zentova::infra::tools::web_operations {
namespace {

using browser::BrowserResult;
using browser::BrowserViewState;
using nlohmann::json;

TEST(WebInputs, ScriptLiteralsAreJsonStrings) {
  EXPECT_EQ(js_literal("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(js_literal("\b\f\n\r\t\x01\x1f"), R"("\b\f\n\r\t\u0001\u001f")");
  EXPECT_EQ(js_literal("</script>/\x7f é \u2028"), "\"</script>/\x7f é \u2028\"");
  EXPECT_EQ(js_literal(""), "\"\"");
}

TEST(WebInputs, TextFlagAndCountReaders) {
  EXPECT_EQ(*read_string_input(json{{"url", "  "}, {"target", " x.org "}}, {"url", "target"}),
            "x.org");
  EXPECT_EQ(read_string_input(json{{"url", 5}, {"link", "x"}}, {"url", "target"}).error(),
            "Missing required parameter: url or target");

  const std::vector<std::string_view> keys = {"show", "alias"};
  struct FlagCase {
    json input;
    bool expected;
  };
  const std::vector<FlagCase> flags = {
      {{{"show", "Yes"}}, true},
      {{{"show", 1.5}, {"alias", "on"}}, true},
      {{{"show", "maybe"}, {"alias", "maybe"}}, false},
      {{{"show", 0}, {"alias", true}}, false},
      {{{"show", -2}}, true},
      {{{"show", nullptr}, {"alias", " N "}}, false},
      {{{"show", json::array()}, {"alias", "1"}}, true},
  };
  for (const auto& c : flags) EXPECT_EQ(read_boolean_input(c.input, keys), c.expected) << c.input;

  struct CountCase {
    json value;
    std::uint64_t expected;
  };
  const std::vector<CountCase> counts = {{10, 500},      {100000, 50000}, {"9000", 8000},
                                         {9000.0, 8000}, {-1, 8000},      {9000, 9000}};
  for (const auto& c : counts) {
    EXPECT_EQ(read_count_input(json{{"max_chars", c.value}}, "max_chars", 8000, 500, 50000),
              c.expected)
        << c.value;
  }
}

TEST(WebInputs, UrlNormalisation) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"example.com/docs", "https://example.com/docs"},
      {"localhost:8080", std::nullopt},
      {"intranet", std::nullopt},
      {"ftp://example.com/file", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"http://Example.COM", "http://example.com/"},
      {"https://example.com:443/a?b=c d#f", "https://example.com/a?b=c%20d#f"},
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"exa mple.com", std::nullopt},
      {"  ", std::nullopt},
      {"http://", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_web_url(c.input), c.expected) << c.input;
}

TEST(WebInputs, SearchServiceFollowsTheBaseUrl) {
  testsupport::ScopedEnv unset("ZENTOVA_WEB_SEARCH_BASE_URL", std::nullopt);
  const auto service = search_service();
  EXPECT_EQ(service.domain_label, "google");
  EXPECT_EQ(service.accounts_host, "accounts.google.com");
  EXPECT_EQ(build_search_url(service, "a b&c/é"),
            "https://www.google.com/search?q=a+b%26c%2F%C3%A9");
  testsupport::ScopedEnv local("ZENTOVA_WEB_SEARCH_BASE_URL", "http://127.0.0.1:4000/");
  const auto loopback = search_service();
  EXPECT_EQ(loopback.base_url, "http://127.0.0.1:4000");
  EXPECT_EQ(loopback.domain_label, "127");
}

TEST(PageRecords, ReadersReportMissingFieldsTypesAndLoneSurrogates) {
  EXPECT_EQ(parse_page_metadata(R"({"title":"t"})").error(),
            "missing field `url` at line 1 column 13");
  EXPECT_NE(parse_extract_result(R"({"title":"t","url":"u","text":"x","truncated":"no"})")
                .error()
                .find("invalid type: string \"no\", expected a boolean"),
            std::string::npos);
  EXPECT_FALSE(parse_action_result("not json"));
  auto cut = parse_extract_result(
      R"({"title":"\ud83d","url":"u","canonical_url":null,"text":"ok \ud83d\ude00 \\ud800 \udc00","truncated":true})");
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->title, "\uFFFD");
  EXPECT_EQ(cut->text, "ok 😀 \\ud800 \uFFFD");
  EXPECT_EQ(cut->canonical_url, std::nullopt);
  auto action = parse_action_result(R"({"ok":true,"x":12.5,"y":null,"value":"ignored"})");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->x, 12.5);
  EXPECT_EQ(action->y, std::nullopt);
}

TEST(PageRecords, MetadataAndTextBlocks) {
  EXPECT_EQ(format_page_metadata(std::nullopt, "https://f/"), "URL: https://f/");
  EXPECT_EQ(format_page_metadata(PageMetadataResult{" ", " ", " https://a/ "}, "https://f/"),
            "Page title: Untitled page\nURL: https://f/\nCanonical URL: https://a/");
  EXPECT_EQ(format_page_metadata(PageMetadataResult{"T", "https://a/", " https://a/ "}, "x"),
            "Page title: T\nURL: https://a/");
  EXPECT_EQ(format_extract_result(ExtractResult{"", "u", "u", "  ", true}),
            "Page title: Untitled page\nURL: u\nText:\n(No text extracted yet)\n\n[truncated]");
  EXPECT_EQ(format_extract_result(ExtractResult{"T", "u", "c", " body ", false}),
            "Page title: T\nURL: u\nCanonical URL: c\nText:\nbody");
}

TEST(ClickableRanking, FieldScoresTiesAndTokens) {
  ClickableItem item{"#go", "a", "Sign in now", "Sign in", std::nullopt, std::nullopt, "/login"};
  auto exact = score_clickable_match(item, normalize_match_text("  SIGN   in "));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->score, 125);
  EXPECT_EQ(exact->reason, "title");
  // A title containing the query and a text equal to it tie at 95: the text wins.
  ClickableItem tie{"#b",         "button",     "save",      "please save",
                    std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(score_clickable_match(tie, "save")->reason, "visible text");
  ClickableItem words{"#c",         "div",       "report the quarterly", std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt};
  auto tokens = score_clickable_match(words, "quarterly report");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->score, 50);
  EXPECT_EQ(tokens->reason, "multi-token label");
  EXPECT_FALSE(score_clickable_match(words, "missing"));
  EXPECT_EQ(clickable_label(ClickableItem{"s", "a", " ", " ", " Menu ", {}, {}}), "Menu");
  EXPECT_EQ(clickable_label(ClickableItem{"s", "a", "", {}, {}, {}, {}}), "(no readable label)");
}

// A browser that answers from a script: each evaluation takes the next answer.
class ScriptedBrowser final : public browser::BrowserView {
 public:
  std::deque<BrowserResult> answers;
  std::vector<std::string> scripts;
  std::vector<std::string> calls;
  bool has_page = true;
  bool idle = true;

  Result<void, std::string> prepare_background_session() override {
    calls.push_back("prepare");
    if (!has_page) return tl::make_unexpected(std::string(browser::kNoActivePage));
    return {};
  }
  BrowserResult load_url_in_background(std::string_view url) override {
    calls.push_back("load " + std::string(url));
    return std::string(url);
  }
  Result<BrowserViewState, std::string> new_tab(std::optional<std::string> url) override {
    calls.push_back("new_tab " + url.value_or(""));
    return BrowserViewState{};
  }
  BrowserResult open_url(std::string_view url) override {
    calls.push_back("open " + std::string(url));
    return std::string(url);
  }
  Result<BrowserViewState, std::string> close() override {
    calls.push_back("close");
    return BrowserViewState{};
  }
  Result<bool, std::string> wait_for_idle(std::uint64_t) override { return idle; }
  BrowserResult evaluate_javascript(std::string_view script, std::uint64_t) override {
    scripts.emplace_back(script);
    if (answers.empty()) return tl::make_unexpected(std::string("no answer"));
    auto answer = answers.front();
    answers.pop_front();
    return answer;
  }
  BrowserResult current_url() override { return std::string("https://current/"); }
  Result<BrowserViewState, std::string> refresh_active_tab_thumbnail() override {
    return BrowserViewState{};
  }
};

class WebToolsTest : public ::testing::Test {
 protected:
  void SetUp() override { browser::set_browser_view(view); }
  void TearDown() override { browser::set_browser_view(nullptr); }
  void answer(std::string text) { view->answers.push_back(std::move(text)); }
  void fail(std::string text) { view->answers.push_back(tl::make_unexpected(std::move(text))); }

  std::shared_ptr<ScriptedBrowser> view = std::make_shared<ScriptedBrowser>();
};

TEST_F(WebToolsTest, OpenReportsStatusMetadataAndLoading) {
  answer(R"({"title":" Home ","url":"https://example.com/","canonical_url":null})");
  auto out = web_open(json{{"url", "example.com"}, {"new_tab", true}, {"show_browser", false}});
  EXPECT_EQ(out.output,
            "Loaded page in a new hidden Browser View tab.\nPage title: Home\nURL: "
            "https://example.com/");
  EXPECT_EQ(view->calls, (std::vector<std::string>{"new_tab https://example.com/", "close"}));

  view->idle = false;
  fail("Browser View JavaScript evaluation timed out");
  out = web_open(json{{"target", "http://a.org"}});
  EXPECT_EQ(out.output,
            "Loaded page in hidden Browser View session (Browser View not shown).\nURL: "
            "https://current/\nPage is still loading.");
  EXPECT_EQ(web_open(json{{"url", "intranet"}}).output,
            "Invalid URL. Expected http(s) URL or hostname like 'example.com'.");
}

TEST_F(WebToolsTest, SearchFallsBackToPageTextAndNeverFails) {
  testsupport::ScopedEnv base("ZENTOVA_WEB_SEARCH_BASE_URL", std::nullopt);
  answer("not json");
  answer(
      R"({"title":"","url":"https://www.google.com/search?q=x","canonical_url":null,"text":"plain","truncated":false})");
  auto out = web_search(json{{"query", "x"}});
  EXPECT_FALSE(out.is_error);
  EXPECT_EQ(out.output.rfind("Loaded Google search in Browser View: "
                             "https://www.google.com/search?q=x\nStructured result extraction "
                             "failed: Failed to parse Browser View search results: ",
                             0),
            0u)
      << out.output;
  EXPECT_NE(out.output.find("\nPage title: Untitled page\nURL: https://www.google.com/search?q=x\n"
                            "Text:\nplain"),
            std::string::npos);

  fail("Browser View JavaScript evaluation timed out");
  fail("still nothing");
  out = web_search(json{{"query", "x"}});
  EXPECT_EQ(out.output,
            "Loaded Google search in Browser View: https://www.google.com/search?q=x\nBrowser View "
            "JavaScript evaluation timed out");

  view->idle = false;
  answer(
      R"({"query":" x ","search_url":"s","page_title":"","page_text":" ","page_text_truncated":false,"results":[{"title":"A","url":" u ","snippet":" "}]})");
  out = web_search(json{{"query", "x"}});
  EXPECT_EQ(out.output,
            "Loaded Google search in Browser View.\nSearch results are still loading, so "
            "extracted results may be partial.\nQuery: x\nSearch URL: s\nPage title: Google "
            "Search\nTop results:\n1. A\n   URL: u");
  EXPECT_NE(view->scripts.back().find("(8000, 6, \"google\", \"accounts.google.com\")"),
            std::string::npos);
}

TEST_F(WebToolsTest, ActionAnswersAndTheirFailures) {
  struct Case {
    std::string name;
    std::optional<std::string> answer;  // nothing: the evaluation fails
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ok false with error", R"({"ok":false,"error":"No element found for selector: #x"})",
       "No element found for selector: #x"},
      {"ok false with empty error", R"({"ok":false,"error":""})", ""},
      {"ok false without error", R"({"ok":false})", "Browser View action failed"},
      {"missing ok", R"({"tag":"A"})",
       "Failed to parse Browser View action result: missing field `ok` at line 1 column 11"},
      {"wrong type", R"({"ok":"yes"})",
       "Failed to parse Browser View action result: invalid type: string \"yes\", expected a "
       "boolean at line 1 column 11"},
      {"throw", std::nullopt, "SyntaxError: bad selector"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.answer) {
      answer(*c.answer);
    } else {
      fail("SyntaxError: bad selector");
    }
    auto out = web_click(json{{"selector", "#x"}});
    EXPECT_TRUE(out.is_error);
    EXPECT_EQ(out.output, c.expected);
  }

  answer(
      R"({"ok":true,"tag":"A","text":"Docs","url":"https://a/","selector":"","matched_by":"selector-descendant"})");
  answer(R"({"title":"After","url":"https://a/next","canonical_url":null})");
  auto clicked = web_click(json{{"selector", "css= .card "}});
  EXPECT_EQ(clicked.output,
            "Clicked selector `css= .card` in Browser View.\nMatched by: selector-descendant\n"
            "Resolved selector: `.card`\nElement tag: A\nPage title: After\nURL: "
            "https://a/next\nElement text: Docs");
  EXPECT_NE(view->scripts[view->scripts.size() - 2].find("(\"css= .card\", \".card\")"),
            std::string::npos);

  answer(R"({"ok":true,"x":0.5,"y":-1.5,"selector":null,"url":"https://a/"})");
  fail("metadata gone");
  auto scrolled = web_scroll(json{{"direction", "UP"}, {"amount", -300}});
  EXPECT_EQ(scrolled.output,
            "Scrolled Browser View up by 40px.\nScroll target: page\nScroll position: x=1, y=-2\n"
            "URL: https://a/");
}

TEST_F(WebToolsTest, InputsAreCheckedBeforeTheBrowser) {
  EXPECT_EQ(web_scroll(json{{"direction", "sideways"}}).output,
            "Invalid direction. Expected one of: up, down, left, right.");
  EXPECT_EQ(web_type(json{{"selector", "#q"}, {"text", "  "}}).output,
            "Missing required parameter: text or value");
  EXPECT_EQ(web_find_selector(json::object()).output,
            "Missing required parameter: query or text or label or target");
  EXPECT_TRUE(view->calls.empty());

  view->has_page = false;
  EXPECT_EQ(web_extract_text(json::object()).output, "Browser View has no active page");
  EXPECT_EQ(web_list_clickables(json::object()).output, "Browser View has no active page");
}

TEST_F(WebToolsTest, FindSelectorRanksAndExplainsMisses) {
  const std::string list =
      R"({"title":"T","url":"u","clickables":[)"
      R"({"selector":"#a","tag":"a","text":"Sign in","title":null,"aria_label":null,"role":null,"href":"/in"},)"
      R"({"selector":"#b","tag":"button","text":"Sign in with key","title":null,"aria_label":null,"role":null,"href":null}]})";
  answer(list);
  auto found = web_find_selector(json{{"text", "sign in"}});
  EXPECT_EQ(found.output,
            "Found selector for query `sign in`.\nSelector: `#a`\nElement tag: a\nMatch reason: "
            "visible text (score=95)\nElement label: Sign in\nAlternatives: `#b` [button] Sign in "
            "with key (score=82, visible text)\nUse with web_click selector=`#a`");
  answer(list);
  auto missed = web_find_selector(json{{"query", "zebra"}});
  EXPECT_TRUE(missed.is_error);
  EXPECT_EQ(missed.output,
            "No clickable element matched query `zebra`. Top clickable candidates: `#a` [a] Sign "
            "in | `#b` [button] Sign in with key");
  answer(R"({"title":"T","url":"u","clickables":[]})");
  EXPECT_EQ(web_find_selector(json{{"query", "zebra"}}).output,
            "No clickable element matched query `zebra`. No clickable elements detected in current "
            "viewport.");
}

TEST(WebToolsStandIn, AnswersNotAvailableWithoutABrowser) {
  EXPECT_EQ(web_open(json{{"url", "example.org"}}).output,
            "Browser View is not available yet in this build.");
  EXPECT_EQ(web_extract_text(json::object()).output,
            "Browser View is not available yet in this build.");
}

}  // namespace
}  // namespace zentova::infra::tools::web_operations
