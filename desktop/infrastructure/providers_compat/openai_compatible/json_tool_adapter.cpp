#include "desktop/infrastructure/providers_compat/openai_compatible/json_tool_adapter.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "core/json/json.hpp"
#include "core/text/text.hpp"

namespace zentova::infra::openai_compatible {

using nlohmann::json;

namespace {

constexpr std::string_view kFence = "```";

constexpr std::string_view kInstruction =
    "If you need to call a tool, respond ONLY with a single JSON object:\n"
    "{\"tool\": \"<tool_name>\", \"arguments\": { ... }}\n"
    "Use exactly the keys \"tool\" and \"arguments\".\n"
    "Do not wrap in code fences and do not include any other text.\n"
    "Only use a tool name from the list provided. Never invent tool names.\n"
    "Only call tools when they are clearly required to fulfill the user request.\n"
    "Memory tools are allowed by default. Use them when they help create, organize, or recall "
    "user memory without asking for extra permission.\n"
    "Do NOT call list_directory or file/search tools unless the user explicitly asks for files "
    "or code.\n"
    "If no tool is needed, respond normally.";

// Model text is not ours: a key given twice keeps its last value instead of failing the parse.
std::optional<json> parse_model_json(std::string_view text) {
  auto parsed = core::parse_json(text, core::JsonMode::Value);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

json normalize_arguments(const json* arguments) {
  if (arguments == nullptr) return json::object();
  if (arguments->is_string()) {
    auto parsed = parse_model_json(arguments->get_ref<const std::string&>());
    return parsed ? std::move(*parsed) : json::object();
  }
  return *arguments;
}

const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void emit(std::vector<domain::ToolCall>& out, const std::unordered_set<std::string>& names,
          const std::string& name, json arguments) {
  if (names.empty() || !names.contains(name)) return;
  out.push_back(domain::ToolCall{new_json_tool_call_id(), name, std::move(arguments)});
}

void collect(const json& value, const std::unordered_set<std::string>& names,
             std::vector<domain::ToolCall>& out) {
  if (value.is_array()) {
    for (const auto& item : value) collect(item, names, out);
    return;
  }
  if (!value.is_object()) return;
  if (const json* calls = member(value, "tool_calls"); calls && calls->is_array()) {
    for (const auto& item : *calls) collect(item, names, out);
    return;
  }
  if (const json* function = member(value, "function"); function && function->is_object()) {
    if (const json* name = member(*function, "name"); name && name->is_string()) {
      emit(out, names, name->get<std::string>(),
           normalize_arguments(member(*function, "arguments")));
      return;
    }
  }
  const json* name = nullptr;
  for (const char* key : {"tool", "tool_name", "name"}) {
    if ((name = member(value, key)) != nullptr) break;
  }
  if (name == nullptr || !name->is_string()) return;
  const json* arguments = nullptr;
  for (const char* key : {"arguments", "args", "input"}) {
    if ((arguments = member(value, key)) != nullptr) break;
  }
  emit(out, names, name->get<std::string>(), normalize_arguments(arguments));
}

// The text from the first `open` through the last `close`, when the first comes before it.
std::optional<std::string_view> outermost(std::string_view text, char open, char close) {
  const auto first = text.find(open);
  const auto last = text.rfind(close);
  if (first == std::string_view::npos || last == std::string_view::npos || first >= last) {
    return std::nullopt;
  }
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view json_tool_adapter_instruction() { return kInstruction; }

bool should_use_json_tool_adapter(std::string_view endpoint_id,
                                  const std::optional<std::string>& configured_model_id,
                                  std::string_view requested_model_id) {
  std::string model = core::ascii_lower(requested_model_id);
  if (model.empty() && configured_model_id) model = core::ascii_lower(*configured_model_id);
  return core::ascii_lower(endpoint_id).find("gemma") != std::string::npos ||
         model.find("gemma") != std::string::npos;
}

std::unordered_set<std::string> json_adapter_tool_names(const std::vector<json>& tools) {
  std::unordered_set<std::string> names;
  for (const auto& tool : tools) {
    if (!tool.is_object()) continue;
    if (const json* name = member(tool, "name"); name && name->is_string()) {
      names.insert(name->get<std::string>());
    }
  }
  return names;
}

void insert_json_adapter_messages(std::vector<json>& wire_messages, const std::vector<json>& tools,
                                  bool has_system_prompt) {
  std::vector<json> added;
  added.push_back(json{{"role", "system"}, {"content", std::string(kInstruction)}});
  if (!json_adapter_tool_names(tools).empty()) {
    std::string listing = "Available tools:";
    for (const auto& tool : tools) {
      if (!tool.is_object()) continue;
      const json* name = member(tool, "name");
      if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>().empty()) {
        continue;
      }
      listing += "\n- " + name->get<std::string>();
      const json* description = member(tool, "description");
      if (description && description->is_string() &&
          !description->get_ref<const std::string&>().empty()) {
        listing += ": " + description->get<std::string>();
      }
    }
    added.push_back(json{{"role", "system"}, {"content", std::move(listing)}});
  }
  const std::size_t at = has_system_prompt ? std::min<std::size_t>(1, wire_messages.size()) : 0;
  wire_messages.insert(wire_messages.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                       added.end());
}

std::vector<domain::ToolCall> tool_calls_from_value(const json& value,
                                                    const std::unordered_set<std::string>& names) {
  std::vector<domain::ToolCall> out;
  collect(value, names, out);
  return out;
}

std::vector<domain::ToolCall> parse_tool_calls_from_content(std::string_view content,
                                                            const std::vector<json>& tools) {
  const auto names = json_adapter_tool_names(tools);
  if (names.empty()) return {};
  const std::string_view trimmed = core::trim_view(content);
  if (auto whole = parse_model_json(trimmed)) {
    auto calls = tool_calls_from_value(*whole, names);
    if (!calls.empty()) return calls;
  }
  std::optional<std::string_view> candidate;
  if (trimmed.size() >= 3 && trimmed.starts_with(kFence)) {
    std::string_view rest = trimmed.substr(3);
    if (rest.size() >= 4 && rest.starts_with("json")) rest.remove_prefix(4);
    if (const auto close = rest.find(kFence); close != std::string_view::npos) {
      candidate = core::trim_view(rest.substr(0, close));
    }
  }
  if (!candidate) candidate = outermost(trimmed, '{', '}');
  if (!candidate) candidate = outermost(trimmed, '[', ']');
  if (!candidate) return {};
  auto parsed = parse_model_json(*candidate);
  if (!parsed) return {};
  return tool_calls_from_value(*parsed, names);
}

bool content_is_just_tool_call(std::string_view content) {
  const std::string_view trimmed = core::trim_view(content);
  if (trimmed.empty()) return false;
  if (trimmed.front() == '{' || trimmed.front() == '[') return true;
  if (trimmed.size() >= 3 && trimmed.starts_with(kFence)) return true;
  return core::ascii_lower(trimmed.substr(0, 4)) == "tool";
}

std::string new_json_tool_call_id() {
  thread_local boost::uuids::random_generator generator;
  return "json_tool_" + boost::uuids::to_string(generator());
}

}  // namespace zentova::infra::openai_compatible
