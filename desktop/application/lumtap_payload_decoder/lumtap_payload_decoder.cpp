#include "desktop/application/lumtap_payload_decoder/lumtap_payload_decoder.hpp"

#include <vector>

#include "core/text/text.hpp"

namespace zentova::app::lumtap {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxBraceSpans = 24;
constexpr std::string_view kFence = "```";

std::optional<json> parse_object(std::string_view candidate) {
  json value = json::parse(candidate, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

const std::string* string_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool is_object_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object();
}

bool non_blank(const std::string* text) { return text != nullptr && !core::is_blank(*text); }

std::vector<std::string_view> brace_spans(std::string_view text) {
  std::vector<std::string_view> spans;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '{') {
      ++i;
      continue;
    }
    int depth = 0;
    bool in_string = false;
    std::size_t end = std::string_view::npos;
    for (std::size_t j = i; j < text.size(); ++j) {
      const char c = text[j];
      if (in_string) {
        if (c == '\\') {
          ++j;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) {
          end = j;
          break;
        }
      }
    }
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    spans.push_back(text.substr(i, end - i + 1));
    i = end + 1;
  }
  return spans;
}

std::string compact(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<LumtapCommand> decode_from_command_object(const json& object);

}  // namespace

std::optional<json> parse_json_object_with_wrappers(std::string_view text) {
  const std::string_view t = core::trim_view(text);
  if (t.empty()) return std::nullopt;
  if (auto whole = parse_object(t)) return whole;

  constexpr std::string_view kOpen = "<ui_component>";
  constexpr std::string_view kClose = "</ui_component>";
  if (auto open = t.find(kOpen); open != std::string_view::npos) {
    const std::size_t start = open + kOpen.size();
    if (auto close = t.find(kClose, start); close != std::string_view::npos) {
      if (auto tagged = parse_object(core::trim_view(t.substr(start, close - start)))) {
        return tagged;
      }
    }
  }

  std::size_t pos = 0;
  for (;;) {
    const auto fence = t.find(kFence, pos);
    if (fence == std::string_view::npos) break;
    const auto line_end = t.find('\n', fence + kFence.size());
    if (line_end == std::string_view::npos) break;
    const std::size_t start = line_end + 1;
    const auto close = t.find(kFence, start);
    if (close == std::string_view::npos) break;
    const auto block = core::trim_view(t.substr(start, close - start));
    if (!block.empty()) {
      if (auto fenced = parse_object(block)) return fenced;
    }
    pos = close + kFence.size();
  }

  const auto spans = brace_spans(t);
  for (std::size_t i = 0; i < spans.size() && i < kMaxBraceSpans; ++i) {
    if (auto braced = parse_object(spans[i])) return braced;
  }
  return std::nullopt;
}

std::optional<LumtapPayloadKind> classify_lumtap_payload(const json& value) {
  if (!value.is_object()) return std::nullopt;
  std::optional<std::string> kind;
  if (const auto* k = string_member(value, "kind"); non_blank(k)) {
    kind = core::unicode_lower(core::trim(*k));
  }
  if (kind == "dashboard") return LumtapPayloadKind::Dashboard;
  auto marks_markdown = [&](const char* key) {
    const auto* text = string_member(value, key);
    return text != nullptr && core::ascii_iequals(core::trim_view(*text), "markdown");
  };
  const bool marked =
      kind == "markdown" || marks_markdown("canvasKind") || marks_markdown("fileKind");
  const std::string* text = string_member(value, "markdownContent");
  if (text == nullptr) text = string_member(value, "content");
  if (marked || non_blank(text)) return LumtapPayloadKind::Markdown;

  bool renderable = is_object_member(value, "viewSpec");
  if (!renderable && is_object_member(value, "code")) {
    renderable = non_blank(string_member(value["code"], "source"));
  }
  if (!renderable) {
    renderable = non_blank(string_member(value, "layoutKey")) &&
                 non_blank(string_member(value, "renderMode"));
  }
  if (!renderable) return std::nullopt;
  if (!kind) return LumtapPayloadKind::App;
  if (*kind == "app") {
    const bool data_file =
        is_object_member(value, "dataFile") && is_object_member(value["dataFile"], "content");
    if (is_object_member(value, "dataSource") || data_file) return LumtapPayloadKind::App;
  }
  return std::nullopt;
}

std::optional<std::string> normalize_payload_to_response_json(const json& value,
                                                              LumtapPayloadKind kind) {
  if (!value.is_object() || kind == LumtapPayloadKind::Dashboard) return std::nullopt;
  if (kind == LumtapPayloadKind::Markdown) return compact(value);
  if (const auto* k = string_member(value, "kind");
      k != nullptr && core::unicode_lower(core::trim(*k)) == "app") {
    return compact(value);
  }
  std::optional<std::string> source;
  for (const char* key : {"component", "jsx"}) {
    if (const auto* text = string_member(value, key); non_blank(text)) {
      source = core::trim(*text);
      break;
    }
  }
  if (!source && is_object_member(value, "code")) {
    if (const auto* text = string_member(value["code"], "source"); non_blank(text)) {
      source = core::trim(*text);
    }
  }
  if (!source) return std::nullopt;
  auto name_or = [&](const char* key, const char* fallback) {
    const auto* text = string_member(value, key);
    return non_blank(text) ? core::trim(*text) : std::string(fallback);
  };
  const std::string canvas = name_or("canvasName", "Generated App");
  const std::string file_name =
      core::ascii_lower(canvas).ends_with(".json") ? canvas : canvas + ".json";
  json out = {
      {"kind", "app"},
      {"projectName", name_or("projectName", "Extensions")},
      {"canvasName", canvas},
      {"layoutKey", "generic"},
      {"renderMode", "jsx"},
      {"code", {{"language", "tsx"}, {"source", *source}}},
      {"dataSource", {{"kind", "lumtap-file"}, {"name", file_name}}},
      {"dataFile",
       {{"kind", "json"},
        {"name", file_name},
        {"content", is_object_member(value, "data") ? value["data"] : json::object()}}},
  };
  return compact(out);
}

namespace {

std::optional<std::string> normalized_text(const json& value) {
  auto kind = classify_lumtap_payload(value);
  if (!kind || *kind == LumtapPayloadKind::Dashboard) return std::nullopt;
  return normalize_payload_to_response_json(value, *kind);
}

std::optional<LumtapCommand> decode_from_command_object(const json& object) {
  std::optional<std::string> name;
  if (const auto* type = string_member(object, "type")) name = *type;
  if (const auto* response = string_member(object, "response"); non_blank(response)) {
    std::string text = *response;
    if (auto parsed = parse_json_object_with_wrappers(*response)) {
      if (auto normalized = normalized_text(*parsed)) text = std::move(*normalized);
    }
    return LumtapCommand{name.value_or(kApplyResponseCommand), std::move(text)};
  }
  if (const auto* payload = string_member(object, "payload")) {
    if (auto parsed = parse_json_object_with_wrappers(*payload)) {
      return decode_lumtap_command(*parsed);
    }
  } else if (is_object_member(object, "payload")) {
    const json& payload = object["payload"];
    if (auto kind = classify_lumtap_payload(payload)) {
      if (*kind == LumtapPayloadKind::Dashboard) return std::nullopt;
      auto normalized = normalize_payload_to_response_json(payload, *kind);
      if (!normalized) return std::nullopt;
      return LumtapCommand{name.value_or(kApplyResponseCommand), std::move(*normalized)};
    }
  }
  if (name) return std::nullopt;
  if (auto normalized = normalized_text(object)) {
    return LumtapCommand{kApplyResponseCommand, std::move(*normalized)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<LumtapCommand> decode_lumtap_command(const json& value) {
  if (value.is_object()) {
    if (is_object_member(value, "command")) return decode_from_command_object(value["command"]);
    if (const auto* command = string_member(value, "command")) {
      if (auto parsed = parse_json_object_with_wrappers(*command)) {
        return decode_lumtap_command(*parsed);
      }
    }
    if (string_member(value, "type") != nullptr || string_member(value, "response") != nullptr) {
      return decode_from_command_object(value);
    }
  }
  if (value.is_string()) {
    if (auto parsed = parse_json_object_with_wrappers(value.get_ref<const std::string&>())) {
      return decode_lumtap_command(*parsed);
    }
  } else if (auto kind = classify_lumtap_payload(value);
             kind && *kind != LumtapPayloadKind::Dashboard) {
    auto normalized = normalize_payload_to_response_json(value, *kind);
    if (!normalized) return std::nullopt;
    return LumtapCommand{kApplyResponseCommand, std::move(*normalized)};
  }
  if (value.is_object()) {
    if (const auto* payload = string_member(value, "payload")) {
      if (auto parsed = parse_json_object_with_wrappers(*payload)) {
        return decode_lumtap_command(*parsed);
      }
    }
  }
  return std::nullopt;
}

json wrap_payload_as_command(const json& value) {
  return json{{"response", compact(value)}, {"type", kApplyResponseCommand}};
}

}  // namespace zentova::app::lumtap
