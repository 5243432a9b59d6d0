#include "desktop/infrastructure/internal_mcp/app_tool_meta.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "core/json/reader.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/internal_mcp/bridge_runtime.hpp"
#include "desktop/infrastructure/internal_mcp/tool_listing.hpp"

namespace zentova::infra::internal_mcp {
namespace {

using Phrases = std::vector<std::string_view>;

const std::vector<std::pair<std::string_view, std::string_view>>& tool_keywords() {
  static const std::vector<std::pair<std::string_view, std::string_view>> keywords = {
      {"chat_read",
       "read chat inspect chat show chat view chat read session inspect session show session "
       "view session transcript conversation"},
      {"chat_stop",
       "stop chat cancel chat interrupt chat stop session cancel session interrupt session stop "
       "conversation cancel conversation interrupt conversation"},
      {"chat_create",
       "new chat create chat start chat open chat new session create session start session open "
       "session empty chat normal chat visible chat spawn chat spawn session"},
      {"chat_rename",
       "rename chat retitle chat change chat title rename session retitle session rename "
       "conversation retitle conversation change title"},
      {"chat_delete",
       "delete chat delete session delete conversation remove chat remove session destroy chat "
       "cleanup chat cleanup session"},
      {"chat_archive",
       "archive chat archive session archive conversation hide chat hide session move chat to "
       "archive move session to archive"},
      {"zentova_list_active",
       "list active projects list active sessions list projects list sessions current projects "
       "current sessions active conversations active chats workspace sessions open sessions"},
      {"coordination_read_chat",
       "read chat read thread inspect chat inspect thread show transcript child chat result "
       "coordination transcript"},
      {"coordination_list_chats",
       "list chats list threads show coordination chats running chats active child chats "
       "monitor chats"},
      {"coordination_create_chat",
       "create chat and send create chat and say create new chat and say create new chat and "
       "send start chat with message send initial chat message create thread create new thread "
       "start thread open thread spawn thread create channel new channel agent channel "
       "coordination chat visible child chat delegated chat"},
      {"coordination_cancel_chat",
       "cancel chat cancel thread stop coordination chat interrupt child chat"},
      {"coordination_delete_chat",
       "delete thread remove thread delete coordination chat remove coordination chat clean up "
       "child chat delete child chat"},
      {"coordination_send_message",
       "send message to chat send message to thread send initial message post message to chat "
       "post message to thread reply to thread follow up thread drive chat continue chat run "
       "chat turn message child chat"},
      {"coordination_wait_for_completion",
       "wait thread wait for thread subscribe thread subscribe conversation wait conversation "
       "wait for conversation wait coordination chat monitor until done await child chat finish "
       "wait for child chat completion"},
  };
  return keywords;
}

std::string_view keyword_text(std::string_view tool) {
  for (const auto& [name, text] : tool_keywords()) {
    if (name == tool) return text;
  }
  return {};
}

const Phrases kStopWords = {"an",   "in",   "is",   "of",    "on",    "or",     "to",     "and",
                            "are",  "can",  "for",  "the",   "use",   "you",    "from",   "that",
                            "this", "tool", "with", "tools", "using", "please", "zentova"};
const Phrases kEmptyChat = {"empty",          "normal",     "saved chat",         "saved session",
                            "for later",      "no message", "no initial message", "without message",
                            "without sending"};
const Phrases kPlainChat = {"normal chat",         "saved chat",         "chat session",
                            "chat titled",         "chat named",         "chat called",
                            "session titled",      "session named",      "session called",
                            "conversation titled", "conversation named", "conversation called"};
const Phrases kThread = {"thread",      "channel",    "agent channel", "coordination",
                         "coordinated", "child chat", "separate chat", "delegated chat"};
const Phrases kExplicitThread = {"thread",      "channel",    "agent channel", "coordination",
                                 "coordinated", "child chat", "delegated chat"};
const Phrases kCreate = {"create", "new", "start", "open", "spawn", "make"};
const Phrases kSend = {"send", "say", "post", "message", "ask", "tell", "initial", "first message"};
const Phrases kListing = {"list", "show", "current", "active", "running"};
const Phrases kListingSubject = {"project", "session", "chat", "conversation"};
const Phrases kRead = {"read", "inspect", "show", "view", "transcript"};
const Phrases kCancel = {"stop", "cancel", "interrupt"};
const Phrases kDelete = {"delete", "remove", "cleanup", "clean up", "destroy"};
const Phrases kWait = {"wait",   "subscribe",  "monitor", "until done",
                       "finish", "completion", "done"};
const Phrases kArchive = {"archive", "hide"};
const Phrases kPlainChatTools = {"chat_read",   "chat_stop",   "chat_create",
                                 "chat_rename", "chat_delete", "chat_archive"};

bool has_any(std::string_view text, const Phrases& phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](std::string_view phrase) {
    return text.find(phrase) != std::string_view::npos;
  });
}

bool is_one_of(std::string_view name, const Phrases& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

struct Intents {
  bool empty_chat = false;
  bool thread = false;
  bool create_and_send = false;
};

Intents intents_of(std::string_view query) {
  Intents intents;
  intents.empty_chat = has_any(query, kEmptyChat);
  if (intents.empty_chat) {
    intents.thread = has_any(query, kExplicitThread) && !has_any(query, kPlainChat);
  } else if (!has_any(query, kPlainChat)) {
    intents.thread = has_any(query, kThread);
    intents.create_and_send = has_any(query, kCreate) && has_any(query, kSend);
  }
  return intents;
}

std::int64_t boost_for(std::string_view tool, std::string_view query, const Intents& intents) {
  std::int64_t boost = 0;
  const auto add = [&](std::string_view target, std::int64_t amount) {
    if (tool == target) boost += amount;
  };
  if (has_any(query, kListing) && has_any(query, kListingSubject)) {
    add("zentova_list_active", 10000);
  }
  const auto thread_boosts = [&] {
    if (has_any(query, kRead)) add("coordination_read_chat", 9000);
    if (has_any(query, kCancel)) add("coordination_cancel_chat", 9000);
    if (has_any(query, kDelete)) add("coordination_delete_chat", 9000);
    if (has_any(query, kWait)) add("coordination_wait_for_completion", 9000);
    if (has_any(query, kCreate)) add("coordination_create_chat", 9000);
  };
  if (intents.create_and_send) {
    add("coordination_send_message", 9000);
    add("coordination_create_chat", 9500);
    if (intents.thread) thread_boosts();
  } else if (intents.thread) {
    thread_boosts();
  } else {
    if (has_any(query, kCreate)) add("chat_create", intents.empty_chat ? 9500 : 5000);
    if (has_any(query, kRead)) add("chat_read", 5000);
    if (has_any(query, kCancel)) add("chat_stop", 5000);
    if (has_any(query, kArchive)) add("chat_archive", 9000);
    if (has_any(query, kDelete)) add("chat_delete", 9000);
  }
  return boost;
}

std::string normalize_query(const std::optional<std::string>& query) {
  return core::ascii_lower(core::trim(query.value_or("")));
}

Result<SearchZentovaToolParams, std::string> decode_search_params(
    const std::optional<core::Json>& input) {
  const core::Json value = input.value_or(core::Json::object());
  auto decoded = core::read_json_value(value, [](const core::JsonCursor& cursor) {
    auto record =
        cursor.record("struct SearchZentovaToolParams", {"mode", "query", "tool_name", "limit"},
                      core::RecordShape{.allow_array = true});
    SearchZentovaToolParams params;
    if (record.has("mode")) {
      static constexpr std::array<std::pair<std::string_view, SearchZentovaToolMode>, 3> kModes{
          {{"list", SearchZentovaToolMode::List},
           {"search", SearchZentovaToolMode::Search},
           {"get", SearchZentovaToolMode::Get}}};
      params.mode = record.required("mode").enumeration(kModes, SearchZentovaToolMode::List);
    }
    params.query = record.optional("query", &core::JsonCursor::string);
    if (auto name = optional_aliased(record, "tool_name", "toolName")) {
      params.tool_name = name->string();
    }
    if (auto limit = record.optional("limit")) {
      params.limit = deserialize_optional_usize_from_integerish(*limit);
    }
    return params;
  });
  if (!decoded) return tl::unexpected("Invalid search_zentova_tool input: " + decoded.error());
  return decoded;
}

core::Json flags_into(core::Json entry, const agent::ToolSpec& spec) {
  entry["mutating"] = spec.mutating;
  entry["parallelSafe"] = spec.parallel_safe;
  return entry;
}

core::Json list_zentova_tools(const agent::ToolRegistry& registry, std::size_t limit) {
  auto specs = searchable_zentova_specs(registry);
  agent::sort_tool_specs_by_name(specs);
  core::Json tools = core::Json::array();
  for (std::size_t i = 0; i < specs.size() && i < limit; ++i) {
    tools.push_back(flags_into(
        {{"name", specs[i].name}, {"description", truncate_for_search(specs[i].description, 160)}},
        specs[i]));
  }
  return core::Json{{"totalToolCount", specs.size()},
                    {"returnedToolCount", tools.size()},
                    {"tools", std::move(tools)},
                    {"instructions",
                     "Call search_zentova_tool with mode='search' and query to narrow tools. Call "
                     "mode='get' with tool_name before call_zentova_tool."}};
}

Result<core::Json, std::string> get_zentova_tool(const agent::ToolRegistry& registry,
                                                 const std::optional<std::string>& tool_name) {
  const std::string requested = core::trim(tool_name.value_or(""));
  if (requested.empty()) return tl::unexpected(std::string("mode='get' requires tool_name"));
  const std::string resolved = registry.resolve_tool_name(requested).value_or(requested);
  if (is_bridge_meta_tool_name(resolved)) {
    return tl::unexpected("'" + resolved +
                          "' is a lazy bridge helper, not a target Zentova app tool");
  }
  auto spec = registry.spec(resolved);
  if (!spec) return tl::unexpected("Zentova app tool '" + requested + "' was not found");
  if (!registry.handler(resolved)) {
    return tl::unexpected("Zentova app tool '" + resolved + "' has no executable handler");
  }
  core::Json tool =
      flags_into({{"name", spec->name},
                  {"description", spec->description},
                  {"inputSchema", sanitize_internal_mcp_input_schema(spec->input_schema)}},
                 *spec);
  return core::Json{{"tool", std::move(tool)},
                    {"instructions",
                     "Call call_zentova_tool with this exact tool_name and an arguments object "
                     "matching inputSchema."}};
}

}  // namespace

std::vector<agent::ToolSpec> searchable_zentova_specs(const agent::ToolRegistry& registry) {
  std::vector<agent::ToolSpec> out;
  for (auto& spec : registry.specs()) {
    if (!is_bridge_meta_tool_name(spec.name) && registry.handler(spec.name)) {
      out.push_back(std::move(spec));
    }
  }
  return out;
}

std::vector<std::string> zentova_tool_query_terms(std::string_view normalized_query) {
  std::vector<std::string> terms;
  std::string part;
  const auto flush = [&] {
    std::string trimmed = core::trim(part);
    part.clear();
    if (trimmed.size() < 2 || is_one_of(trimmed, kStopWords)) return;
    terms.push_back(std::move(trimmed));
  };
  for (char c : normalized_query) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x80 && std::isalnum(byte)) || c == '_') {
      part.push_back(c);
    } else {
      flush();
    }
  }
  flush();
  return terms;
}

bool zentova_query_requests_create(std::string_view query) { return has_any(query, kCreate); }

core::Json search_zentova_tools(const agent::ToolRegistry& registry,
                                const SearchZentovaToolParams& params) {
  const std::string query = normalize_query(params.query);
  const auto terms = zentova_tool_query_terms(query);
  const Intents intents = intents_of(query);
  std::vector<agent::ScoredToolSpec> matches;
  for (auto& spec : searchable_zentova_specs(registry)) {
    if (query.empty()) {
      matches.push_back({0, std::move(spec)});
      continue;
    }
    const std::string text = core::ascii_lower(spec.name + "\n" + spec.description + "\n" +
                                               core::dump_json(spec.input_schema) + "\n" +
                                               std::string(keyword_text(spec.name)));
    std::int32_t hits = 0;
    for (const auto& term : terms) {
      if (text.find(term) != std::string::npos) ++hits;
    }
    const bool whole = text.find(query) != std::string::npos;
    if (hits == 0 && !whole) continue;
    if (!intents.empty_chat && (intents.thread || intents.create_and_send) &&
        is_one_of(spec.name, kPlainChatTools)) {
      continue;
    }
    const std::int64_t score = 10 * static_cast<std::int64_t>(hits) + (whole ? 100 : 0) +
                               boost_for(spec.name, query, intents);
    matches.push_back({static_cast<std::int32_t>(score), std::move(spec)});
  }
  agent::sort_scored_tool_specs(matches);
  const std::size_t limit = clamp_search_limit(params.limit);
  if (matches.size() > limit) matches.resize(limit);
  core::Json out_matches = core::Json::array();
  for (const auto& match : matches) {
    out_matches.push_back(
        flags_into({{"name", match.spec.name},
                    {"description", truncate_for_search(match.spec.description, 240)},
                    {"inputSchemaPreview",
                     truncate_for_search(core::dump_json(match.spec.input_schema), 480)}},
                   match.spec));
  }
  return core::Json{{"query", query},
                    {"matchCount", out_matches.size()},
                    {"matches", std::move(out_matches)},
                    {"instructions",
                     "Call search_zentova_tool with mode='get' and tool_name to fetch the full "
                     "schema for one match, then call_zentova_tool with that tool_name and "
                     "arguments."}};
}

Result<std::string, std::string> handle_search_zentova_tool(
    const agent::ToolRegistry& registry, const std::optional<core::Json>& input) {
  auto params = decode_search_params(input);
  if (!params) return tl::unexpected(std::move(params.error()));
  switch (params->mode) {
    case SearchZentovaToolMode::List:
      return encode_tool_json(list_zentova_tools(registry, clamp_search_limit(params->limit)));
    case SearchZentovaToolMode::Search:
      return encode_tool_json(search_zentova_tools(registry, *params));
    case SearchZentovaToolMode::Get: {
      auto found = get_zentova_tool(registry, params->tool_name);
      if (!found) return tl::unexpected(std::move(found.error()));
      return encode_tool_json(*found);
    }
  }
  return tl::unexpected(std::string("unreachable search mode"));
}

Result<CallZentovaToolParams, std::string> decode_call_zentova_tool_params(
    const std::optional<core::Json>& input) {
  const core::Json value = input.value_or(core::Json::object());
  auto decoded = core::read_json_value(value, [](const core::JsonCursor& cursor) {
    auto record = cursor.record("struct CallZentovaToolParams", {"tool_name", "arguments"},
                                core::RecordShape{.allow_array = true});
    CallZentovaToolParams params;
    if (auto name = optional_aliased(record, "tool_name", "toolName")) {
      params.tool_name = name->string();
    } else if (cursor.ok()) {
      cursor.fail("missing field `tool_name`");
    }
    if (auto arguments = record.optional("arguments")) params.arguments = arguments->value();
    return params;
  });
  if (!decoded) return tl::unexpected("Invalid call_zentova_tool input: " + decoded.error());
  return decoded;
}

tl::expected<core::Json, DispatchError> handle_call_zentova_tool(
    const std::optional<std::string>& working_dir, const std::optional<core::Json>& input,
    const agent::ToolRegistry& registry, const std::optional<std::string>& conversation_id,
    const RelayEndpoint& relay) {
  auto params = decode_call_zentova_tool_params(input);
  if (!params) return tl::unexpected(DispatchError{-32602, std::move(params.error())});
  const std::string requested = core::trim(params->tool_name);
  if (requested.empty()) {
    return tl::unexpected(DispatchError{-32602, "Missing required tool_name"});
  }
  const std::string resolved = registry.resolve_tool_name(requested).value_or(requested);
  if (is_bridge_meta_tool_name(resolved)) {
    return tl::unexpected(
        DispatchError{-32602, "'" + resolved + "' cannot be called through call_zentova_tool"});
  }
  if (!registry.handler(resolved)) {
    return tl::unexpected(DispatchError{-32601, "Tool '" + requested + "' is not available"});
  }
  const core::Json arguments = params->arguments.value_or(core::Json::object());
  auto output = dispatch_zentova_registry_tool(working_dir, arguments, registry, resolved,
                                               requested, conversation_id, relay);
  if (!output) return tl::unexpected(std::move(output.error()));
  return tool_call_result(*output);
}

bool is_call_zentova_tool_name(std::string_view name) {
  return core::ascii_iequals(core::trim_view(name), kCallZentovaTool);
}

bool is_internal_tools_server_alias(std::string_view name) {
  const std::string_view trimmed = core::trim_view(name);
  return core::ascii_iequals(trimmed, "zentova-tools") ||
         core::ascii_iequals(trimmed, "zentova_tools");
}

std::string normalize_internal_scheduled_tool_name(std::string_view name) {
  const std::string trimmed = core::trim(name);
  constexpr std::string_view kPrefix = "mcp__";
  if (trimmed.size() > 4 && trimmed.rfind(kPrefix, 0) == 0) {
    const std::size_t separator = trimmed.find("__", kPrefix.size());
    if (separator != std::string::npos &&
        is_internal_tools_server_alias(
            std::string_view(trimmed).substr(kPrefix.size(), separator - kPrefix.size()))) {
      return core::trim(std::string_view(trimmed).substr(separator + 2));
    }
  }
  return trimmed;
}

std::string scheduled_run_command_rejection() {
  return "run_command is not available through scheduled zentova-tools MCP aliases";
}

namespace {

class LazyZentovaToolSearchHandler final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    auto runtime = build_lazy_zentova_tool_runtime(invocation.conversation_id);
    if (!runtime) return tl::unexpected(agent::ToolError::execution(runtime.error()));
    auto text = handle_search_zentova_tool(runtime->registry, invocation.input);
    runtime->shutdown();
    if (!text) return tl::unexpected(agent::ToolError::execution(text.error()));
    return agent::ToolOutput::success(std::move(*text));
  }
};

class LazyZentovaToolCallHandler final : public agent::ToolHandler {
 public:
  agent::ToolResult handle(agent::ToolInvocation invocation) override {
    auto runtime = build_lazy_zentova_tool_runtime(invocation.conversation_id);
    if (!runtime) return tl::unexpected(agent::ToolError::execution(runtime.error()));
    auto result = handle_call_zentova_tool(invocation.working_dir, invocation.input,
                                           runtime->registry, invocation.conversation_id,
                                           RelayEndpoint::from_env(BridgeEnvironment::capture()));
    runtime->shutdown();
    if (!result) return tl::unexpected(agent::ToolError::execution(result.error().message));
    return agent::ToolOutput::success(core::dump_json(*result));
  }
};

}  // namespace

void register_lazy_zentova_tools(agent::ToolRegistry& registry) {
  registry.register_spec(search_zentova_tool_spec());
  registry.register_handler(std::string(kSearchZentovaTool),
                            std::make_shared<LazyZentovaToolSearchHandler>());
  registry.register_spec(call_zentova_tool_spec());
  registry.register_handler(std::string(kCallZentovaTool),
                            std::make_shared<LazyZentovaToolCallHandler>());
}

}  // namespace zentova::infra::internal_mcp
