#include "modules/agent-core/src/tool_approval/tool_names.hpp"

#include <array>

#include "core/text/text.hpp"

namespace zentova::agent {
namespace {

constexpr std::array<std::string_view, 8> kShellCommandGroup = {
    "run_command",   "bash",     "bash_command",    "shell",
    "shell_command", "terminal", "execute_command", "command"};

using Group = std::vector<std::string_view>;

const std::vector<Group>& known_alias_groups() {
  static const std::vector<Group> groups = {
      {"chat_create", "create_chat", "new_chat", "create_new_chat", "spawn_chat"},
      {"zentova_list_active", "list_active_projects", "list_active_sessions", "list_projects",
       "list_sessions", "zentova_list_projects", "zentova_list_sessions"},
      {"chat_archive", "archive_session", "archive_chat_session", "archive_chat"},
      {"chat_delete", "delete_session", "delete_chat_session", "delete_chat"},
      {"coordination_create_chat", "create_thread", "new_thread", "create_channel", "new_channel",
       "spawn_thread", "spawn_channel"},
      {"coordination_send_message", "send_message_to_thread", "send_message_to_chat",
       "send_thread_message", "send_chat_message", "thread_send_message", "chat_send_message",
       "post_message_to_thread", "post_message_to_chat", "post_thread_message",
       "post_chat_message"},
      {"coordination_read_chat", "read_thread", "read_chat_thread", "get_thread", "inspect_thread",
       "show_thread"},
      {"coordination_list_chats", "list_threads", "list_chats", "list_coordination_chats"},
      {"coordination_wait_for_completion", "wait_thread", "wait_for_thread", "wait_conversation",
       "wait_for_conversation", "subscribe_thread", "subscribe_conversation"},
      {"coordination_cancel_chat", "cancel_thread", "stop_thread", "interrupt_thread"},
      {"coordination_delete_chat", "delete_thread", "remove_thread"},
  };
  return groups;
}

constexpr std::string_view kToolsPrefix = "mcp_zentova_tools_";
constexpr std::string_view kComputerPrefix = "mcp_zentova_computer_";

bool is_shell_command_name(std::string_view name) {
  for (auto member : kShellCommandGroup) {
    if (member == name) return true;
  }
  return false;
}

bool is_separator(char c) {
  switch (c) {
    case ' ':
    case '(':
    case ')':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case ';':
    case '[':
    case '\\':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

std::vector<std::string_view> split_non_empty(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join_parts(const std::vector<std::string_view>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += '_';
    out += parts[i];
  }
  return out;
}

// The first of `keys` present with a text value; keys holding other kinds are passed over.
const nlohmann::json* first_text_member(const nlohmann::json& object,
                                        std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return &*it;
  }
  return nullptr;
}

}  // namespace

std::string normalize_tool_name(std::string_view name) {
  std::string_view trimmed = core::trim_view(name);
  std::string out;
  out.reserve(trimmed.size());
  bool previous_lower_or_digit = false;
  for (char c : trimmed) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    if (upper) {
      if (previous_lower_or_digit && !out.empty() && out.back() != '_') out += '_';
      out += static_cast<char>(c - 'A' + 'a');
      previous_lower_or_digit = false;
    } else if (lower || digit) {
      out += c;
      previous_lower_or_digit = true;
    } else {
      previous_lower_or_digit = false;
      if (!out.empty() && out.back() != '_') out += '_';
    }
  }
  std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  std::size_t last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

void push_unique_alias(std::vector<std::string>& aliases, std::string_view alias) {
  if (alias.empty()) return;
  for (const auto& existing : aliases) {
    if (existing == alias) return;
  }
  aliases.emplace_back(alias);
}

void extend_known_tool_aliases(std::string_view normalized, std::vector<std::string>& aliases) {
  if (is_shell_command_name(normalized)) {
    for (auto member : kShellCommandGroup) push_unique_alias(aliases, member);
  }
  for (const auto& group : known_alias_groups()) {
    bool contains = false;
    for (auto member : group) contains = contains || member == normalized;
    if (!contains) continue;
    for (auto member : group) push_unique_alias(aliases, member);
  }
}

std::vector<std::string> tool_name_aliases(std::string_view name) {
  std::vector<std::string> aliases;
  const std::string normalized = normalize_tool_name(name);
  push_unique_alias(aliases, normalized);
  extend_known_tool_aliases(normalized, aliases);

  const auto parts = split_non_empty(normalized, '_');
  if (!normalized.starts_with("coordination_")) {
    if (parts.size() >= 2) push_unique_alias(aliases, join_parts(parts, parts.size() - 2));
    if (parts.size() >= 3) push_unique_alias(aliases, join_parts(parts, parts.size() - 3));
  }
  if (normalized.starts_with("mcp_") && parts.size() >= 3) {
    for (std::size_t k = 1; k + 2 <= parts.size(); ++k) {
      push_unique_alias(aliases, join_parts(parts, k));
    }
  }

  // Segments of the raw name, empty ones included (they add nothing).
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      const std::string segment = normalize_tool_name(name.substr(start, i - start));
      push_unique_alias(aliases, segment);
      extend_known_tool_aliases(segment, aliases);
      start = i + 1;
    }
  }
  return aliases;
}

std::string canonical_tool_key(std::string_view name) {
  std::string key = normalize_tool_name(name);
  if (key.size() > kToolsPrefix.size() && key.starts_with(kToolsPrefix)) {
    key.erase(0, kToolsPrefix.size());
  } else if (key.size() > kComputerPrefix.size() && key.starts_with(kComputerPrefix)) {
    key.erase(0, kComputerPrefix.size());
  }
  if (is_shell_command_name(key)) return "run_command";
  return key;
}

bool matches_tool_name(std::string_view a, std::string_view b) {
  const std::string_view left = core::trim_view(a);
  const std::string_view right = core::trim_view(b);
  if (core::ascii_iequals(left, right)) return true;
  const auto left_aliases = tool_name_aliases(left);
  const auto right_aliases = tool_name_aliases(right);
  for (const auto& alias : left_aliases) {
    for (const auto& other : right_aliases) {
      if (alias == other) return true;
    }
  }
  return false;
}

std::optional<McpNameParts> parse_mcp_double_underscore_name(std::string_view name) {
  std::string_view rest = core::trim_view(name);
  while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  constexpr std::string_view kPrefix = "mcp__";
  if (rest.size() < kPrefix.size() || !rest.starts_with(kPrefix)) return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  const std::size_t split = rest.find("__");
  if (split == std::string_view::npos) return std::nullopt;
  std::string server = core::trim(rest.substr(0, split));
  std::string tool = core::trim(rest.substr(split + 2));
  if (server.empty() || tool.empty()) return std::nullopt;
  return McpNameParts{std::move(server), std::move(tool)};
}

bool is_internal_zentova_mcp_transport_name(std::string_view name) {
  if (auto parts = parse_mcp_double_underscore_name(name)) {
    const std::string server = normalize_tool_name(parts->server);
    return server == "zentova_tools" || server == "zentova_computer";
  }
  const std::string normalized = normalize_tool_name(name);
  return (normalized.size() > kToolsPrefix.size() && normalized.starts_with(kToolsPrefix)) ||
         (normalized.size() > kComputerPrefix.size() && normalized.starts_with(kComputerPrefix));
}

std::optional<McpGatewayTarget> decode_mcp_gateway_target(const nlohmann::json& input) {
  if (!input.is_object() || input.empty()) return std::nullopt;

  const nlohmann::json* server = first_text_member(input, {"serverName", "server_name", "server"});
  if (server == nullptr) return std::nullopt;
  std::string server_text = core::trim(server->get_ref<const std::string&>());
  if (server_text.empty()) return std::nullopt;

  std::string tool_text;
  if (const nlohmann::json* tool = first_text_member(input, {"toolName", "tool_name"})) {
    tool_text = core::trim(tool->get_ref<const std::string&>());
  }
  if (tool_text.empty()) {
    auto it = input.find("tool");
    if (it == input.end() || !it->is_string()) return std::nullopt;
    tool_text = core::trim(it->get_ref<const std::string&>());
    if (tool_text.empty()) return std::nullopt;
    const std::string normalized = normalize_tool_name(tool_text);
    if (normalized == "call_mcp_tool" || normalized == "mcp_zentova_tools_call_mcp_tool") {
      return std::nullopt;
    }
  }
  return McpGatewayTarget{std::move(server_text), std::move(tool_text)};
}

}  // namespace zentova::agent
