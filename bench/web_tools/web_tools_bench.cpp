// The clickable-list script on a page of 5,000 elements in a real WebKitGTK engine (under an
// Xvfb server the benchmark starts itself).

#include <benchmark/benchmark.h>

#include <string>

#include "desktop/infrastructure/browser/browser_view.hpp"
#include "desktop/infrastructure/tools/web/web_operations.hpp"
#include "testsupport/loopback_http_server.hpp"
#include "testsupport/webkit_browser/webkit_browser.hpp"
#include "testsupport/webkit_browser/xvfb_display.hpp"

namespace zentova {
namespace {

namespace web = infra::tools::web_operations;

std::string big_page() {
  std::string page = "<!doctype html><html><head><title>Big</title></head><body>";
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    page += "<div class=\"row\"><span>Row " + n + "</span><a href=\"/item/" + n + "\">Item " + n +
            "</a><button>Act " + n + "</button><p>Text " + n + "</p></div>";
  }
  return page + "</body></html>";
}

void BM_ClickableListScript5000Elements(benchmark::State& state) {
  auto display = testsupport::XvfbDisplay::start();
  if (!display) {
    state.SkipWithError(display.error().c_str());
    return;
  }
  setenv("DISPLAY", (*display)->display().c_str(), 1);
  auto browser = testsupport::WebKitBrowser::start();
  if (!browser) {
    state.SkipWithError(browser.error().c_str());
    return;
  }
  testsupport::LoopbackHttpServer site;
  const std::string page = big_page();
  site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html");
  });
  site.start();
  (void)(*browser)->load_url_in_background(site.url("/"));
  (void)(*browser)->wait_for_idle(20000);
  const std::string script = std::string(web::scripts::clickables) + "(24)";
  for (auto _ : state) {
    auto answer = (*browser)->evaluate_javascript(script, 20000);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ClickableListScript5000Elements)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace zentova
