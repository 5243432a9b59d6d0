#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

// Recovers a JSON value from an agent's answer that wraps it in prose or Markdown code fences.
namespace zentova::app::agent_output {

// The whole trimmed text as JSON, else the first fenced block that parses, else the span from
// the first "{" to the last "}" when it parses. None for blank text.
std::optional<nlohmann::json> extract_json_value(std::string_view text);

// The trimmed, non-empty contents of the text's code fences, in order (slices of `text`). The
// rest of an opening fence line (a language tag) is skipped; an unclosed fence yields nothing.
std::vector<std::string_view> extract_fenced_json_candidates(std::string_view text);

// The trimmed span from the first "{" to the last "}" (braces are not matched), or none.
std::optional<std::string_view> extract_json_object_candidate(std::string_view text);

}  // namespace zentova::app::agent_output
