#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"
#include "desktop/domain/tools/tool_definition.hpp"

// The web page tools. They never fetch pages themselves: they drive the in-app browser
// (infra::browser::browser_view()) and read pages through page scripts that answer one JSON text.
namespace zentova::infra::tools::web_operations {

using domain::tools::ToolOutput;

ToolOutput web_open(const nlohmann::json& input);
ToolOutput web_search(const nlohmann::json& input);
ToolOutput web_extract_text(const nlohmann::json& input);
ToolOutput web_list_clickables(const nlohmann::json& input);
ToolOutput web_find_selector(const nlohmann::json& input);
ToolOutput web_click(const nlohmann::json& input);
ToolOutput web_type(const nlohmann::json& input);
ToolOutput web_scroll(const nlohmann::json& input);

// ---- Shared pieces ----------------------------------------------------------------------------

// The trimmed text of the first key holding a non-blank string, else
// "Missing required parameter: a or b".
Result<std::string, std::string> read_string_input(const nlohmann::json& input,
                                                   const std::vector<std::string_view>& keys);
// The first key that gives a verdict (booleans, integers, and the usual yes/no words).
bool read_boolean_input(const nlohmann::json& input, const std::vector<std::string_view>& keys);
// A JSON non-negative integer (no fraction or exponent), else the default; then bounded.
std::uint64_t read_count_input(const nlohmann::json& input, std::string_view key,
                               std::uint64_t default_value, std::uint64_t min, std::uint64_t max);
// The text as a JSON string literal, which is also a JavaScript string literal.
std::string js_literal(std::string_view text);

// The URL to open: an absolute http(s) URL normalised, or a bare host name with "https://" put
// in front; nothing for anything else.
std::optional<std::string> normalize_web_url(std::string_view text);

// The search service: results page base (ZENTOVA_WEB_SEARCH_BASE_URL, else the public service),
// the label its host names contain, and its accounts host.
struct SearchService {
  std::string base_url;
  std::string domain_label;
  std::string accounts_host;
};
SearchService search_service();
// base + "/search?q=" + the query form-encoded.
std::string build_search_url(const SearchService& service, std::string_view query);

struct PageMetadataResult {
  std::string title;
  std::string url;
  std::optional<std::string> canonical_url;
};
struct ExtractResult {
  std::string title;
  std::string url;
  std::optional<std::string> canonical_url;
  std::string text;
  bool truncated = false;
};
struct SearchResultItem {
  std::string title;
  std::string url;
  std::string snippet;
};
struct SearchResults {
  std::string query;
  std::string search_url;
  std::string page_title;
  std::string page_text;
  bool page_text_truncated = false;
  std::vector<SearchResultItem> results;
};
struct ClickableItem {
  std::string selector;
  std::string tag;
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> aria_label;
  std::optional<std::string> role;
  std::optional<std::string> href;
};
struct ClickableListResult {
  std::string title;
  std::string url;
  std::vector<ClickableItem> clickables;
};
struct ActionResult {
  bool ok = false;
  std::optional<std::string> error, tag, text, url;
  std::optional<bool> submitted;
  std::optional<std::string> selector, matched_by;
  std::optional<double> x, y;
};

// Readers of a page script's answer; the error is the JSON reader's text. A lone surrogate
// escape (left by a cut inside a surrogate pair) reads as U+FFFD.
Result<PageMetadataResult, std::string> parse_page_metadata(std::string_view text);
Result<ExtractResult, std::string> parse_extract_result(std::string_view text);
Result<SearchResults, std::string> parse_search_results(std::string_view text);
Result<ClickableListResult, std::string> parse_clickable_list(std::string_view text);
Result<ActionResult, std::string> parse_action_result(std::string_view text);
// The JSON text with every unpaired \uD800-\uDFFF escape replaced by \uFFFD.
std::string replace_lone_surrogate_escapes(std::string_view text);

std::string format_page_metadata(const std::optional<PageMetadataResult>& metadata,
                                 std::string_view fallback_url);
std::string format_extract_result(const ExtractResult& result);

// Whitespace runs joined by one blank, trimmed, lower-cased by the full Unicode rules.
std::string normalize_match_text(std::string_view text);
std::string clickable_label(const ClickableItem& item);
struct ClickableMatch {
  std::int32_t score = 0;
  std::string reason;
};
std::optional<ClickableMatch> score_clickable_match(const ClickableItem& item,
                                                    std::string_view normalized_query);

// The embedded page scripts, each a function expression.
namespace scripts {
extern const std::string_view metadata;
extern const std::string_view extract_text;
extern const std::string_view search;
extern const std::string_view clickables;
extern const std::string_view click;
extern const std::string_view type;
extern const std::string_view scroll;
}  // namespace scripts

}  // namespace zentova::infra::tools::web_operations
