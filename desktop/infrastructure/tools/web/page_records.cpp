#include <fmt/format.h>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/tools/web/web_operations.hpp"

namespace zentova::infra::tools::web_operations {
namespace {

using core::JsonCursor;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code unit of a "\uXXXX" escape starting at `pos`, when there is one.
std::optional<unsigned> escape_at(std::string_view text, std::size_t pos) {
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    if (!is_hex(text[i])) return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(std::string(text.substr(pos + 2, 4)), nullptr, 16));
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

template <class F>
auto read_answer(std::string_view text, F&& read) {
  return core::read_json_text(replace_lone_surrogate_escapes(text), std::forward<F>(read));
}

std::optional<std::string> optional_text(const core::JsonRecord& record, std::string_view field) {
  return record.optional(field, &JsonCursor::string);
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      out += c;
      ++i;
      continue;
    }
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      ++i;
      continue;
    }
    auto unit = escape_at(text, i);
    if (!unit) {  // any other escape: copy both characters
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    if (is_high(*unit)) {
      auto next = escape_at(text, i + 6);
      if (next && is_low(*next)) {
        out.append(text, i, 12);
        i += 12;
        continue;
      }
      out += "\\uFFFD";
      i += 6;
      continue;
    }
    if (is_low(*unit)) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 6;
  }
  return out;
}

Result<PageMetadataResult, std::string> parse_page_metadata(std::string_view text) {
  return read_answer(text, [](const JsonCursor& cursor) {
    auto record = cursor.record("struct PageMetadataResult", {"title", "url", "canonical_url"});
    PageMetadataResult result;
    result.title = record.required("title").string();
    result.url = record.required("url").string();
    result.canonical_url = optional_text(record, "canonical_url");
    return result;
  });
}

Result<ExtractResult, std::string> parse_extract_result(std::string_view text) {
  return read_answer(text, [](const JsonCursor& cursor) {
    auto record = cursor.record("struct ExtractResult",
                                {"title", "url", "canonical_url", "text", "truncated"});
    ExtractResult result;
    result.title = record.required("title").string();
    result.url = record.required("url").string();
    result.canonical_url = optional_text(record, "canonical_url");
    result.text = record.required("text").string();
    result.truncated = record.required("truncated").boolean();
    return result;
  });
}

Result<SearchResults, std::string> parse_search_results(std::string_view text) {
  return read_answer(text, [](const JsonCursor& cursor) {
    auto record = cursor.record(
        "struct SearchResults",
        {"query", "search_url", "page_title", "page_text", "page_text_truncated", "results"});
    SearchResults result;
    result.query = record.required("query").string();
    result.search_url = record.required("search_url").string();
    result.page_title = record.required("page_title").string();
    result.page_text = record.required("page_text").string();
    result.page_text_truncated = record.required("page_text_truncated").boolean();
    result.results = record.required("results").sequence_of([](const JsonCursor& item) {
      auto fields = item.record("struct SearchResultItem", {"title", "url", "snippet"});
      return SearchResultItem{fields.required("title").string(), fields.required("url").string(),
                              fields.required("snippet").string()};
    });
    return result;
  });
}

Result<ClickableListResult, std::string> parse_clickable_list(std::string_view text) {
  return read_answer(core::trim(text), [](const JsonCursor& cursor) {
    auto record = cursor.record("struct ClickableListResult", {"title", "url", "clickables"});
    ClickableListResult result;
    result.title = record.required("title").string();
    result.url = record.required("url").string();
    result.clickables = record.required("clickables").sequence_of([](const JsonCursor& item) {
      auto fields = item.record("struct ClickableItem",
                                {"selector", "tag", "text", "title", "aria_label", "role", "href"});
      ClickableItem clickable;
      clickable.selector = fields.required("selector").string();
      clickable.tag = fields.required("tag").string();
      clickable.text = fields.required("text").string();
      clickable.title = optional_text(fields, "title");
      clickable.aria_label = optional_text(fields, "aria_label");
      clickable.role = optional_text(fields, "role");
      clickable.href = optional_text(fields, "href");
      return clickable;
    });
    return result;
  });
}

Result<ActionResult, std::string> parse_action_result(std::string_view text) {
  return read_answer(text, [](const JsonCursor& cursor) {
    auto record = cursor.record(
        "struct ActionResult",
        {"ok", "error", "tag", "text", "url", "submitted", "selector", "matched_by", "x", "y"});
    ActionResult result;
    result.ok = record.required("ok").boolean();
    result.error = optional_text(record, "error");
    result.tag = optional_text(record, "tag");
    result.text = optional_text(record, "text");
    result.url = optional_text(record, "url");
    result.submitted = record.optional("submitted", &JsonCursor::boolean);
    result.selector = optional_text(record, "selector");
    result.matched_by = optional_text(record, "matched_by");
    result.x = record.optional("x", &JsonCursor::f64);
    result.y = record.optional("y", &JsonCursor::f64);
    return result;
  });
}

std::string format_page_metadata(const std::optional<PageMetadataResult>& metadata,
                                 std::string_view fallback_url) {
  if (!metadata) return "URL: " + std::string(fallback_url);
  const std::string title = core::trim(metadata->title);
  const std::string url = core::trim(metadata->url);
  const std::string shown_url = url.empty() ? std::string(fallback_url) : url;
  std::string out = "Page title: " + (title.empty() ? std::string("Untitled page") : title);
  out += "\nURL: " + shown_url;
  if (metadata->canonical_url) {
    const std::string canonical = core::trim(*metadata->canonical_url);
    if (!canonical.empty() && canonical != shown_url) out += "\nCanonical URL: " + canonical;
  }
  return out;
}

std::string format_extract_result(const ExtractResult& result) {
  const std::string title = core::trim(result.title);
  std::string canonical;
  if (result.canonical_url) {
    const std::string trimmed = core::trim(*result.canonical_url);
    if (!trimmed.empty() && *result.canonical_url != result.url)
      canonical = "\nCanonical URL: " + trimmed;
  }
  const std::string text = core::trim(result.text);
  return "Page title: " + (title.empty() ? std::string("Untitled page") : title) +
         "\nURL: " + result.url + canonical + "\nText:\n" +
         (text.empty() ? std::string("(No text extracted yet)") : text) +
         (result.truncated ? "\n\n[truncated]" : "");
}

}  // namespace zentova::infra::tools::web_operations
