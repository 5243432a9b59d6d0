#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/text/text.hpp"
#include "desktop/infrastructure/browser/browser_view.hpp"
#include "desktop/infrastructure/tools/web/web_operations.hpp"

namespace zentova::infra::tools::web_operations {
namespace {

using browser::BrowserView;
using nlohmann::json;

constexpr std::uint64_t kDefaultWaitMs = 12000;
constexpr std::uint64_t kMaxWaitMs = 600000;
constexpr std::string_view kExampleDomain = "example.com";

std::uint64_t wait_timeout(const json& input) {
  // Values above the largest honoured wait are lowered to it rather than overflowing a deadline.
  return read_count_input(input, "wait_timeout_ms", kDefaultWaitMs, 0, kMaxWaitMs);
}

std::uint64_t max_chars(const json& input) {
  return read_count_input(input, "max_chars", 8000, 500, 50000);
}

std::string call(std::string_view script, const std::vector<std::string>& args) {
  std::string out(script);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  out += "(";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += args[i];
  }
  out += ")";
  return out;
}

ToolOutput error_output(std::string text) { return ToolOutput::error(std::move(text)); }

Result<PageMetadataResult, std::string> extract_page_metadata(BrowserView& view,
                                                              std::uint64_t timeout) {
  if (auto waited = view.wait_for_idle(timeout); !waited)
    return tl::make_unexpected(waited.error());
  auto answer = view.evaluate_javascript(call(scripts::metadata, {}), timeout);
  if (!answer) return tl::make_unexpected(answer.error());
  auto parsed = parse_page_metadata(*answer);
  if (!parsed) {
    return tl::make_unexpected("Failed to parse Browser View page metadata: " + parsed.error());
  }
  return parsed;
}

Result<ExtractResult, std::string> extract_page_text(BrowserView& view, std::uint64_t limit,
                                                     std::uint64_t timeout) {
  if (auto waited = view.wait_for_idle(timeout); !waited)
    return tl::make_unexpected(waited.error());
  auto answer =
      view.evaluate_javascript(call(scripts::extract_text, {std::to_string(limit)}), timeout);
  if (!answer) return tl::make_unexpected(answer.error());
  auto parsed = parse_extract_result(*answer);
  if (!parsed) {
    return tl::make_unexpected("Failed to parse Browser View text extraction result: " +
                               parsed.error());
  }
  return parsed;
}

Result<ClickableListResult, std::string> extract_clickables(BrowserView& view, std::uint64_t limit,
                                                            std::uint64_t timeout) {
  auto answer =
      view.evaluate_javascript(call(scripts::clickables, {std::to_string(limit)}), timeout);
  if (!answer) return tl::make_unexpected(answer.error());
  auto parsed = parse_clickable_list(*answer);
  if (!parsed) {
    return tl::make_unexpected("Failed to parse Browser View clickable extraction result: " +
                               parsed.error());
  }
  return parsed;
}

Result<ActionResult, std::string> run_action_script(BrowserView& view, const std::string& script,
                                                    std::uint64_t timeout) {
  auto answer = view.evaluate_javascript(script, timeout);
  if (!answer) return tl::make_unexpected(answer.error());
  auto parsed = parse_action_result(*answer);
  if (!parsed) {
    return tl::make_unexpected("Failed to parse Browser View action result: " + parsed.error());
  }
  if (!parsed->ok) return tl::make_unexpected(parsed->error.value_or("Browser View action failed"));
  return parsed;
}

// Prepares the active page and lets it settle; the wait's outcome is not used.
Result<void, std::string> common_beginning(BrowserView& view, std::uint64_t timeout) {
  if (auto prepared = view.prepare_background_session(); !prepared) {
    return tl::make_unexpected(prepared.error());
  }
  (void)view.wait_for_idle(timeout);
  return {};
}

// The metadata block of the page after an action.
std::string common_ending(BrowserView& view, const ActionResult& action, std::uint64_t timeout,
                          bool wait) {
  if (wait) (void)view.wait_for_idle(timeout);
  (void)view.refresh_active_tab_thumbnail();
  auto metadata = extract_page_metadata(view, timeout);
  std::string fallback;
  if (action.url) {
    fallback = *action.url;
  } else if (auto current = view.current_url()) {
    fallback = *current;
  }
  return format_page_metadata(metadata ? std::optional(*metadata) : std::nullopt, fallback);
}

std::int64_t rounded_position(const std::optional<double>& value) {
  if (!value || std::isnan(*value)) return 0;
  const double rounded = std::round(*value);
  if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::string non_blank_or(const std::optional<std::string>& value, std::string_view fallback) {
  return value && !value->empty() ? *value : std::string(fallback);
}

}  // namespace

// ---- Open, search, read -----------------------------------------------------------------------

ToolOutput web_open(const json& input) {
  auto url_text = read_string_input(input, {"url", "target"});
  if (!url_text) return error_output(url_text.error());
  const std::uint64_t timeout = wait_timeout(input);
  const bool show = read_boolean_input(input, {"show_browser", "show_browser_view",
                                               "reveal_browser", "reveal", "open_browser_view"});
  const bool new_tab =
      read_boolean_input(input, {"new_tab", "open_in_new_tab", "new_browser_tab", "tab"});
  const auto url = normalize_web_url(*url_text);
  if (!url) {
    return error_output(
        fmt::format("Invalid URL. Expected http(s) URL or hostname like '{}'.", kExampleDomain));
  }
  auto view = browser::browser_view();
  std::string opened_url;
  if (new_tab) {
    auto state = view->new_tab(*url);
    if (!state) return error_output(state.error());
    opened_url = *url;
  } else {
    auto opened = show ? view->open_url(*url) : view->load_url_in_background(*url);
    if (!opened) return error_output(opened.error());
    opened_url = *opened;
  }
  auto waited = view->wait_for_idle(timeout);
  const bool settled = waited && *waited;
  if (new_tab && !show) (void)view->close();
  auto metadata = extract_page_metadata(*view, timeout);
  auto current = view->current_url();
  const std::string fallback = current ? *current : opened_url;

  std::string status;
  if (new_tab) {
    status = show ? "Opened page in a new Browser View tab."
                  : "Loaded page in a new hidden Browser View tab.";
  } else {
    status = show ? "Opened page in Browser View."
                  : "Loaded page in hidden Browser View session (Browser View not shown).";
  }
  std::string text =
      status + "\n" +
      format_page_metadata(metadata ? std::optional(*metadata) : std::nullopt, fallback);
  if (!settled) text += "\nPage is still loading.";
  return ToolOutput::success(std::move(text));
}

ToolOutput web_search(const json& input) {
  auto query = read_string_input(input, {"query"});
  if (!query) return error_output(query.error());
  const std::uint64_t limit = max_chars(input);
  const std::uint64_t timeout = wait_timeout(input);
  const SearchService service = search_service();
  if (!normalize_web_url(service.base_url)) {
    return error_output("Failed to build search URL: invalid base URL " + service.base_url);
  }
  const std::string search_url = build_search_url(service, *query);
  auto view = browser::browser_view();
  if (auto loaded = view->load_url_in_background(search_url); !loaded) {
    return error_output(loaded.error());
  }
  auto first_wait = view->wait_for_idle(timeout);
  const bool settled = first_wait && *first_wait;

  auto structured = [&]() -> Result<SearchResults, std::string> {
    if (auto waited = view->wait_for_idle(timeout); !waited) {
      return tl::make_unexpected(waited.error());
    }
    auto answer = view->evaluate_javascript(
        call(scripts::search, {std::to_string(limit), "6", js_literal(service.domain_label),
                               js_literal(service.accounts_host)}),
        timeout);
    if (!answer) return tl::make_unexpected(answer.error());
    auto parsed = parse_search_results(*answer);
    if (!parsed) {
      return tl::make_unexpected("Failed to parse Browser View search results: " + parsed.error());
    }
    return parsed;
  }();

  if (!structured) {
    auto page = extract_page_text(*view, limit, timeout);
    if (page) {
      return ToolOutput::success("Loaded Google search in Browser View: " + search_url +
                                 "\nStructured result extraction failed: " + structured.error() +
                                 "\n" + format_extract_result(*page));
    }
    return ToolOutput::success("Loaded Google search in Browser View: " + search_url + "\n" +
                               structured.error());
  }

  std::vector<std::string> lines;
  const std::string page_query = core::trim(structured->query);
  lines.push_back("Query: " +
                  (page_query.empty() ? std::string("(query unavailable)") : page_query));
  lines.push_back("Search URL: " + structured->search_url);
  const std::string title = core::trim(structured->page_title);
  lines.push_back("Page title: " + (title.empty() ? std::string("Google Search") : title));
  if (structured->results.empty()) {
    lines.push_back("No structured search results were extracted yet.");
  } else {
    lines.push_back("Top results:");
    for (std::size_t i = 0; i < structured->results.size(); ++i) {
      const auto& item = structured->results[i];
      lines.push_back(fmt::format("{}. {}", i + 1, core::trim(item.title)));
      lines.push_back("   URL: " + core::trim(item.url));
      const std::string snippet = core::trim(item.snippet);
      if (!snippet.empty()) lines.push_back("   Snippet: " + snippet);
    }
  }
  const std::string page_text = core::trim(structured->page_text);
  if (!page_text.empty()) {
    lines.push_back("Visible page text excerpt:");
    lines.push_back(page_text);
    if (structured->page_text_truncated) lines.push_back("[truncated]");
  }
  return ToolOutput::success(
      "Loaded Google search in Browser View.\n" +
      std::string(settled ? "Search results loaded."
                          : "Search results are still loading, so extracted results may be "
                            "partial.") +
      "\n" + core::join(lines, "\n"));
}

ToolOutput web_extract_text(const json& input) {
  const std::uint64_t limit = max_chars(input);
  const std::uint64_t timeout = wait_timeout(input);
  auto view = browser::browser_view();
  if (auto prepared = view->prepare_background_session(); !prepared) {
    return error_output(prepared.error());
  }
  auto page = extract_page_text(*view, limit, timeout);
  if (!page) return error_output(page.error());
  return ToolOutput::success(format_extract_result(*page));
}

// ---- Clickable elements -----------------------------------------------------------------------

std::string normalize_match_text(std::string_view text) {
  return core::unicode_lower(core::join(core::split_white_space(text), " "));
}

std::string clickable_label(const ClickableItem& item) {
  for (const auto* value : {&item.text}) {
    const std::string trimmed = core::trim(*value);
    if (!trimmed.empty()) return trimmed;
  }
  for (const auto* value : {&item.title, &item.aria_label}) {
    if (*value) {
      const std::string trimmed = core::trim(**value);
      if (!trimmed.empty()) return trimmed;
    }
  }
  return "(no readable label)";
}

std::optional<ClickableMatch> score_clickable_match(const ClickableItem& item, std::string_view q) {
  struct Field {
    std::string value;
    const char* reason;
    std::int32_t exact, prefix, contains;
  };
  const Field fields[] = {
      {normalize_match_text(item.title.value_or("")), "title", 125, 110, 95},
      {normalize_match_text(item.aria_label.value_or("")), "aria-label", 120, 105, 92},
      {normalize_match_text(item.text), "visible text", 95, 82, 68},
      {normalize_match_text(item.selector), "selector", 76, 62, 48},
      {normalize_match_text(item.href.value_or("")), "href", 70, 58, 42},
  };
  std::int32_t best = 0;
  const char* reason = nullptr;
  for (const auto& field : fields) {
    if (field.value.empty()) continue;
    std::int32_t score = 0;
    if (field.value == q) {
      score = field.exact;
    } else if (field.value.rfind(q, 0) == 0) {
      score = field.prefix;
    } else if (field.value.find(q) != std::string::npos) {
      score = field.contains;
    }
    // Later rows win ties.
    if (score > 0 && score >= best) {
      best = score;
      reason = field.reason;
    }
  }
  if (best > 0) {
    if (best < 40) return std::nullopt;
    return ClickableMatch{best, reason};
  }
  std::string haystack =
      core::trim(fields[0].value + " " + fields[1].value + " " + fields[2].value);
  if (haystack.empty()) return std::nullopt;
  std::vector<std::string> tokens;
  for (auto& piece : core::split_white_space(q)) {
    if (piece.size() >= 2) tokens.push_back(std::move(piece));
  }
  if (tokens.size() < 2) return std::nullopt;
  std::size_t found = 0;
  for (const auto& token : tokens) {
    if (haystack.find(token) != std::string::npos) ++found;
  }
  if (found == tokens.size()) return ClickableMatch{50, "multi-token label"};
  if (found >= 2) return ClickableMatch{40, "partial token label"};
  return std::nullopt;
}

ToolOutput web_list_clickables(const json& input) {
  const std::uint64_t timeout = wait_timeout(input);
  const std::uint64_t limit = read_count_input(input, "limit", 24, 5, 80);
  auto view = browser::browser_view();
  if (auto prepared = view->prepare_background_session(); !prepared) {
    return error_output(prepared.error());
  }
  (void)view->wait_for_idle(timeout);
  auto list = extract_clickables(*view, limit, timeout);
  if (!list) return error_output(list.error());
  std::vector<std::string> lines;
  const std::string title = core::trim(list->title);
  lines.push_back("Page title: " + (title.empty() ? std::string("Untitled page") : title));
  lines.push_back("URL: " + list->url);
  lines.push_back(fmt::format("Clickable elements: {}", list->clickables.size()));
  for (std::size_t i = 0; i < list->clickables.size(); ++i) {
    const auto& item = list->clickables[i];
    lines.push_back(
        fmt::format("{}. `{}` [{}] {}", i + 1, item.selector, item.tag, clickable_label(item)));
    std::vector<std::string> extras;
    auto add = [&](const char* name, const std::optional<std::string>& value) {
      if (!value) return;
      const std::string trimmed = core::trim(*value);
      if (!trimmed.empty()) extras.push_back(fmt::format("{}={}", name, trimmed));
    };
    add("role", item.role);
    add("title", item.title);
    add("aria-label", item.aria_label);
    add("href", item.href);
    if (!extras.empty()) lines.push_back("   " + core::join(extras, " | "));
  }
  return ToolOutput::success(core::join(lines, "\n"));
}

ToolOutput web_find_selector(const json& input) {
  auto query = read_string_input(input, {"query", "text", "label", "target"});
  if (!query) return error_output(query.error());
  const std::uint64_t timeout = wait_timeout(input);
  const std::uint64_t scan_limit = read_count_input(input, "scan_limit", 80, 10, 160);
  auto view = browser::browser_view();
  if (auto prepared = view->prepare_background_session(); !prepared) {
    return error_output(prepared.error());
  }
  (void)view->wait_for_idle(timeout);
  auto list = extract_clickables(*view, scan_limit, timeout);
  if (!list) return error_output(list.error());
  auto& items = list->clickables;
  if (items.size() > scan_limit) items.resize(scan_limit);

  struct Ranked {
    std::size_t index;
    ClickableMatch match;
  };
  const std::string q = normalize_match_text(*query);
  std::vector<Ranked> ranked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto match = score_clickable_match(items[i], q)) ranked.push_back({i, *match});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return a.match.score > b.match.score; });
  if (ranked.empty()) {
    std::string candidates;
    if (items.empty()) {
      candidates = "No clickable elements detected in current viewport.";
    } else {
      std::vector<std::string> sample;
      for (std::size_t i = 0; i < items.size() && i < 8; ++i) {
        sample.push_back(fmt::format("`{}` [{}] {}", items[i].selector, items[i].tag,
                                     clickable_label(items[i])));
      }
      candidates = "Top clickable candidates: " + core::join(sample, " | ");
    }
    return error_output(
        fmt::format("No clickable element matched query `{}`. {}", *query, candidates));
  }
  const auto& best = items[ranked[0].index];
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Found selector for query `{}`.", *query));
  lines.push_back(fmt::format("Selector: `{}`", best.selector));
  lines.push_back("Element tag: " + best.tag);
  lines.push_back(
      fmt::format("Match reason: {} (score={})", ranked[0].match.reason, ranked[0].match.score));
  lines.push_back("Element label: " + clickable_label(best));
  if (ranked.size() > 1) {
    std::vector<std::string> alternatives;
    for (std::size_t i = 1; i < ranked.size() && i <= 3; ++i) {
      const auto& item = items[ranked[i].index];
      alternatives.push_back(fmt::format("`{}` [{}] {} (score={}, {})", item.selector, item.tag,
                                         clickable_label(item), ranked[i].match.score,
                                         ranked[i].match.reason));
    }
    lines.push_back("Alternatives: " + core::join(alternatives, " | "));
  }
  lines.push_back(fmt::format("Use with web_click selector=`{}`", best.selector));
  return ToolOutput::success(core::join(lines, "\n"));
}

// ---- Click, type, scroll ----------------------------------------------------------------------

ToolOutput web_click(const json& input) {
  auto requested = read_string_input(input, {"selector"});
  if (!requested) return error_output(requested.error());
  const std::uint64_t timeout = wait_timeout(input);
  std::string selector = *requested;
  if (selector.rfind("$\"", 0) == 0) {
    if (selector.size() > 2 && selector.back() == '"') {
      selector = selector.substr(2, selector.size() - 3);
    }
  } else if (selector.rfind("css=", 0) == 0 || selector.rfind("css:", 0) == 0) {
    selector = core::trim(selector.substr(4));
  }
  auto view = browser::browser_view();
  if (auto begun = common_beginning(*view, timeout); !begun) return error_output(begun.error());
  auto action = run_action_script(
      *view, call(scripts::click, {js_literal(*requested), js_literal(selector)}), timeout);
  if (!action) return error_output(action.error());
  const std::string metadata = common_ending(*view, *action, timeout, true);
  std::string text = fmt::format(
      "Clicked selector `{}` in Browser View.\nMatched by: {}\nResolved selector: `{}`\nElement "
      "tag: {}\n{}",
      *requested, action->matched_by.value_or("selector"), non_blank_or(action->selector, selector),
      action->tag.value_or("unknown"), metadata);
  if (action->text && !action->text->empty()) text += "\nElement text: " + *action->text;
  return ToolOutput::success(std::move(text));
}

ToolOutput web_type(const json& input) {
  auto selector = read_string_input(input, {"selector"});
  if (!selector) return error_output(selector.error());
  auto value = read_string_input(input, {"text", "value"});
  if (!value) return error_output(value.error());
  bool submit = false;
  if (input.is_object()) {
    auto it = input.find("submit");
    if (it != input.end() && it->is_boolean()) submit = it->get<bool>();
  }
  const std::uint64_t timeout = wait_timeout(input);
  auto view = browser::browser_view();
  if (auto begun = common_beginning(*view, timeout); !begun) return error_output(begun.error());
  auto action = run_action_script(
      *view,
      call(scripts::type, {js_literal(*selector), js_literal(*value), submit ? "true" : "false"}),
      timeout);
  if (!action) return error_output(action.error());
  const std::string metadata = common_ending(*view, *action, timeout, submit);
  return ToolOutput::success(
      fmt::format("Typed into selector `{}` in Browser View.\nElement tag: {}\nSubmitted: {}\n{}",
                  *selector, action->tag.value_or("unknown"),
                  action->submitted.value_or(submit) ? "true" : "false", metadata));
}

ToolOutput web_scroll(const json& input) {
  std::string direction = "down";
  if (auto read = read_string_input(input, {"direction"})) direction = *read;
  direction = core::unicode_lower(direction);
  std::int64_t amount = 700;
  if (input.is_object()) {
    auto it = input.find("amount");
    if (it != input.end()) {
      if (it->is_number_integer()) {
        amount = it->get<std::int64_t>();
      } else if (it->is_number_unsigned() &&
                 it->get<std::uint64_t>() <=
                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        amount = static_cast<std::int64_t>(it->get<std::uint64_t>());
      }
    }
  }
  amount = std::clamp<std::int64_t>(amount, 40, 4000);
  std::optional<std::string> selector;
  if (auto read = read_string_input(input, {"selector"})) selector = *read;
  const std::uint64_t timeout = wait_timeout(input);
  if (direction != "up" && direction != "down" && direction != "left" && direction != "right") {
    return error_output("Invalid direction. Expected one of: up, down, left, right.");
  }
  auto view = browser::browser_view();
  if (auto begun = common_beginning(*view, timeout); !begun) return error_output(begun.error());
  auto action = run_action_script(
      *view,
      call(scripts::scroll, {js_literal(direction), std::to_string(amount),
                             selector ? js_literal(*selector) : std::string("null")}),
      timeout);
  if (!action) return error_output(action.error());
  const std::string metadata = common_ending(*view, *action, timeout, true);
  const std::string target = action->selector && !action->selector->empty()
                                 ? fmt::format("Scroll target: `{}`", *action->selector)
                                 : std::string("Scroll target: page");
  return ToolOutput::success(fmt::format(
      "Scrolled Browser View {} by {}px.\n{}\nScroll position: x={}, y={}\n{}", direction, amount,
      target, rounded_position(action->x), rounded_position(action->y), metadata));
}

}  // namespace zentova::infra::tools::web_operations
