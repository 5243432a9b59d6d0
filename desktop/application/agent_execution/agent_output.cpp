#include "desktop/application/agent_execution/agent_output.hpp"

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::app::agent_output {
namespace {

std::optional<nlohmann::json> parse(std::string_view text) {
  auto value = core::parse_json(text, core::JsonMode::Value);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

std::vector<std::string_view> extract_fenced_json_candidates(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  for (;;) {
    const auto open = text.find("```", pos);
    if (open == std::string_view::npos) break;
    const auto line_end = text.find('\n', open + 3);
    if (line_end == std::string_view::npos) break;
    const auto close = text.find("```", line_end + 1);
    if (close == std::string_view::npos) break;
    const auto inner = core::trim_view(text.substr(line_end + 1, close - line_end - 1));
    if (!inner.empty()) out.push_back(inner);
    pos = close + 3;
  }
  return out;
}

std::optional<std::string_view> extract_json_object_candidate(std::string_view text) {
  const auto first = text.find('{');
  const auto last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first) {
    return std::nullopt;
  }
  return core::trim_view(text.substr(first, last - first + 1));
}

std::optional<nlohmann::json> extract_json_value(std::string_view text) {
  const auto trimmed = core::trim_view(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto whole = parse(trimmed)) return whole;
  for (auto candidate : extract_fenced_json_candidates(trimmed)) {
    if (auto value = parse(candidate)) return value;
  }
  auto object = extract_json_object_candidate(trimmed);
  if (!object || *object == trimmed) return std::nullopt;
  return parse(*object);
}

}  // namespace zentova::app::agent_output
