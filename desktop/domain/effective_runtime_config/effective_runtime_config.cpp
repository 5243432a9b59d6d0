#include "desktop/domain/effective_runtime_config/effective_runtime_config.hpp"

#include <algorithm>

#include "core/json/json.hpp"
#include "core/json/reader.hpp"
#include "core/text/text.hpp"

namespace zentova::domain {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- nodes ----

EffectiveRuntimeConfigNode EffectiveRuntimeConfigNode::make(std::string id, std::string category,
                                                            std::string key, std::string label) {
  EffectiveRuntimeConfigNode node;
  node.id = std::move(id);
  node.category = std::move(category);
  node.key = std::move(key);
  node.label = std::move(label);
  return node;
}

EffectiveRuntimeConfigNode EffectiveRuntimeConfigNode::with_effective_value(json value) && {
  effective_value = std::move(value);
  return std::move(*this);
}

EffectiveRuntimeConfigNode EffectiveRuntimeConfigNode::with_detail(std::string detail_key,
                                                                   std::string value) && {
  details.push_back({std::move(detail_key), std::move(value)});
  return std::move(*this);
}

EffectiveRuntimeConfigNode EffectiveRuntimeConfigNode::with_source(std::string source_id) && {
  if (std::find(sources.begin(), sources.end(), source_id) == sources.end()) {
    sources.push_back(std::move(source_id));
  }
  return std::move(*this);
}

EffectiveRuntimeConfigNode EffectiveRuntimeConfigNode::with_redaction(std::string reason) && {
  redaction = std::move(reason);
  return std::move(*this);
}

// ---- graph operations ----

void EffectiveRuntimeConfigGraph::add_source(EffectiveRuntimeConfigSource source) {
  if (find_source(source.id) != nullptr) return;
  sources.push_back(std::move(source));
}

void EffectiveRuntimeConfigGraph::add_node(EffectiveRuntimeConfigNode node) {
  for (auto& existing : nodes) {
    if (existing.id == node.id) {
      existing = std::move(node);
      return;
    }
  }
  nodes.push_back(std::move(node));
}

void EffectiveRuntimeConfigGraph::add_edge(std::string from, std::string to, std::string relation,
                                           std::optional<std::string> label) {
  EffectiveRuntimeConfigEdge edge{std::move(from), std::move(to), std::move(relation),
                                  std::move(label)};
  if (std::find(edges.begin(), edges.end(), edge) != edges.end()) return;
  edges.push_back(std::move(edge));
}

void EffectiveRuntimeConfigGraph::add_redaction(std::string target_id, std::string reason) {
  redactions.push_back({std::move(target_id), std::move(reason)});
}

void EffectiveRuntimeConfigGraph::upsert_effective(std::string key, json value) {
  effective.insert_or_assign(std::move(key), std::move(value));
}

const EffectiveRuntimeConfigNode* EffectiveRuntimeConfigGraph::find_node(
    std::string_view id) const {
  for (const auto& node : nodes) {
    if (node.id == id) return &node;
  }
  return nullptr;
}

const EffectiveRuntimeConfigSource* EffectiveRuntimeConfigGraph::find_source(
    std::string_view id) const {
  for (const auto& source : sources) {
    if (source.id == id) return &source;
  }
  return nullptr;
}

// ---- minimal and supporting graphs ----

namespace {

struct BaselineNode {
  const char* id;
  const char* category;
  const char* label;
  const char* source;
  const char* contract;  // null: no detail
};

}  // namespace

EffectiveRuntimeConfigGraph EffectiveRuntimeConfigGraph::minimal_for_execution(
    std::string_view scope, std::string_view runtime_kind, std::string_view provider_id,
    std::string_view model_id) {
  const std::string trimmed = core::trim(scope);
  EffectiveRuntimeConfigGraph graph;
  graph.graph_id = "effective-runtime-config:" + (trimmed.empty() ? "unscoped" : trimmed);
  graph.runtime_consumer = "agent-run";
  graph.add_source({"runtime-decision", "runtimeDecision", "Runtime decision", std::nullopt,
                    std::nullopt, 100u, false});
  graph.add_source({"runtime-baseline", "runtimeBaseline", "Runtime config baseline", std::nullopt,
                    std::nullopt, 10u, false});

  const json values[] = {
      json(std::string(runtime_kind)),
      json(std::string(provider_id)),
      json(std::string(model_id)),
      json{{"mode", "notApplicable"},
           {"reason",
            "support invocation has no tool approval surface unless a caller overrides it"}},
      json{{"mode", "none"}},
      json(false),
      json{{"rawValuesStored", false}, {"secretValues", "redacted"}},
      json{{"mode", "none"}},
      json(true),
  };
  static constexpr BaselineNode kNodes[] = {
      {"runtime.kind", "runtime", "Runtime engine", "runtime-decision", nullptr},
      {"provider.id", "provider", "Provider", "runtime-decision", nullptr},
      {"model.id", "model", "Model", "runtime-decision", nullptr},
      {"approval.policy", "approval", "Approval policy", "runtime-baseline",
       "Primary runtime builders replace this support baseline with exact approval settings."},
      {"mcp.tools", "mcp", "MCP tools", "runtime-baseline",
       "Primary runtime builders replace this support baseline with effective tool exposure."},
      {"hooks.enabled", "hook", "Hooks", "runtime-baseline",
       "Primary runtime package assembly annotates legacy and SDK hook availability."},
      {"env.policy", "envPolicy", "Environment policy", "runtime-baseline",
       "Secret environment values are never persisted."},
      {"project.instructions", "instruction", "Project instructions", "runtime-baseline",
       "Chat builders replace this with source fingerprints when available."},
      {"telemetry.trace", "telemetry", "Trace telemetry", "runtime-baseline", nullptr},
  };
  for (std::size_t i = 0; i < std::size(kNodes); ++i) {
    graph.upsert_effective(kNodes[i].id, values[i]);
  }
  for (std::size_t i = 0; i < std::size(kNodes); ++i) {
    const auto& row = kNodes[i];
    auto node = EffectiveRuntimeConfigNode::make(row.id, row.category, row.id, row.label)
                    .with_effective_value(values[i])
                    .with_source(row.source);
    if (row.contract != nullptr) node = std::move(node).with_detail("contract", row.contract);
    graph.add_node(std::move(node));
  }
  graph.add_edge("provider.id", "model.id", "resolvedFrom", "model route");
  graph.add_edge("runtime.kind", "approval.policy", "applies", "approval policy");
  graph.add_edge("runtime.kind", "mcp.tools", "assembles", "tool exposure");
  graph.add_edge("runtime.kind", "telemetry.trace", "observedBy", "trace capture");
  return graph;
}

EffectiveRuntimeConfigGraph EffectiveRuntimeConfigGraph::supporting_invocation(
    std::string_view scope, std::string_view provider_id, std::string_view model_id,
    std::string_view runtime_consumer) {
  auto graph = minimal_for_execution(scope, "support", provider_id, model_id);
  graph.runtime_consumer = std::string(runtime_consumer);
  graph.upsert_effective("runtime.consumer", json(std::string(runtime_consumer)));
  graph.add_node(EffectiveRuntimeConfigNode::make("runtime.consumer", "runtime", "runtime.consumer",
                                                  "Runtime consumer")
                     .with_effective_value(json(std::string(runtime_consumer)))
                     .with_source("runtime-decision"));
  return graph;
}

// ---- redaction, digest, command snapshot ----

json redacted_value(std::string_view reason) {
  return json{{"reason", std::string(reason)}, {"redacted", true}};
}

std::string stable_hash(std::string_view text) { return core::sha256_hex(text); }

namespace {

// NAME=value with a non-empty value and a name of ASCII upper-case letters, digits and "_".
bool is_inline_env_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == word.size()) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// An assignment of any name: text before the first "=" that could be a shell variable name.
bool looks_like_assignment(std::string_view word) {
  const auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  const auto name = word.substr(0, eq);
  if (name.front() >= '0' && name.front() <= '9') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// The last named component of a "/"-separated path; the word itself when it has none.
std::string path_basename(const std::string& word) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= word.size()) {
    const auto slash = word.find('/', start);
    const auto end = slash == std::string::npos ? word.size() : slash;
    const auto part = word.substr(start, end - start);
    if (!part.empty() && part != ".") components.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (components.empty() || components.back() == "..") return word;
  return components.back();
}

}  // namespace

EffectiveRuntimeAcpCommandSnapshot acp_command_snapshot(const std::optional<std::string>& command) {
  EffectiveRuntimeAcpCommandSnapshot snapshot;
  snapshot.command_source = "unset";
  const std::string trimmed = command ? core::trim(*command) : std::string();
  if (trimmed.empty()) return snapshot;
  snapshot.configured = true;
  snapshot.command_hash = stable_hash(trimmed);
  auto words = core::split_shell_words(trimmed);
  if (!words) {
    snapshot.command_source = "parse_error";
    return snapshot;
  }
  const std::size_t n = words->size();
  std::size_t i = 0;
  while (i < n && is_inline_env_assignment((*words)[i])) ++i;
  snapshot.inline_env_assignment_count = i;
  snapshot.command_source = "name";
  if (i < n) {
    const std::string& program = (*words)[i];
    snapshot.arg_count = n - i - 1;
    if (program.find('/') != std::string::npos || program.find('\\') != std::string::npos) {
      snapshot.command_source = "path";
    }
    if (!looks_like_assignment(program)) {
      std::string base = core::trim(path_basename(program));
      if (!base.empty()) snapshot.binary_basename = std::move(base);
    }
  }
  return snapshot;
}

// ---- writers ----

ordered_json to_json(const EffectiveRuntimeConfigDetail& detail) {
  ordered_json out = ordered_json::object();
  out["key"] = detail.key;
  out["value"] = detail.value;
  return out;
}

ordered_json to_json(const EffectiveRuntimeConfigRedaction& redaction) {
  ordered_json out = ordered_json::object();
  out["targetId"] = redaction.target_id;
  out["reason"] = redaction.reason;
  return out;
}

ordered_json to_json(const EffectiveRuntimeConfigEdge& edge) {
  ordered_json out = ordered_json::object();
  out["from"] = edge.from;
  out["to"] = edge.to;
  out["relation"] = edge.relation;
  if (edge.label) out["label"] = *edge.label;
  return out;
}

ordered_json to_json(const EffectiveRuntimeConfigSource& source) {
  ordered_json out = ordered_json::object();
  out["id"] = source.id;
  out["kind"] = source.kind;
  out["label"] = source.label;
  if (source.path) out["path"] = *source.path;
  if (source.key) out["key"] = *source.key;
  if (source.precedence) out["precedence"] = *source.precedence;
  if (source.redacted) out["redacted"] = true;
  return out;
}

ordered_json to_json(const EffectiveRuntimeConfigNode& node) {
  ordered_json out = ordered_json::object();
  out["id"] = node.id;
  out["category"] = node.category;
  out["key"] = node.key;
  out["label"] = node.label;
  if (node.effective_value) out["effectiveValue"] = core::to_ordered_json(*node.effective_value);
  if (node.normalized_value) {
    out["normalizedValue"] = core::to_ordered_json(*node.normalized_value);
  }
  if (!node.sources.empty()) out["sources"] = node.sources;
  if (node.precedence) out["precedence"] = *node.precedence;
  if (node.scope) out["scope"] = *node.scope;
  out["status"] = node.status;
  if (node.redaction) out["redaction"] = *node.redaction;
  if (node.runtime_consumer) out["runtimeConsumer"] = *node.runtime_consumer;
  if (!node.details.empty()) {
    ordered_json details = ordered_json::array();
    for (const auto& detail : node.details) details.push_back(to_json(detail));
    out["details"] = std::move(details);
  }
  return out;
}

namespace {

template <class T>
ordered_json list_json(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

ordered_json to_json(const EffectiveRuntimeConfigGraph& graph) {
  ordered_json out = ordered_json::object();
  out["schemaVersion"] = graph.schema_version;
  out["graphId"] = graph.graph_id;
  out["runtimeConsumer"] = graph.runtime_consumer;
  ordered_json effective = ordered_json::object();
  for (const auto& [key, value] : graph.effective) effective[key] = core::to_ordered_json(value);
  out["effective"] = std::move(effective);
  out["sources"] = list_json(graph.sources);
  out["nodes"] = list_json(graph.nodes);
  out["edges"] = list_json(graph.edges);
  out["redactions"] = list_json(graph.redactions);
  out["warnings"] = graph.warnings;
  return out;
}

ordered_json to_json(const EffectiveRuntimeAcpCommandSnapshot& snapshot) {
  ordered_json out = ordered_json::object();
  out["configured"] = snapshot.configured;
  if (snapshot.binary_basename) out["binaryBasename"] = *snapshot.binary_basename;
  out["commandSource"] = snapshot.command_source;
  out["argCount"] = snapshot.arg_count;
  out["inlineEnvAssignmentCount"] = snapshot.inline_env_assignment_count;
  if (snapshot.command_hash) out["commandHash"] = *snapshot.command_hash;
  out["redacted"] = snapshot.redacted;
  return out;
}

std::string graph_to_json_text(const EffectiveRuntimeConfigGraph& graph) {
  return core::dump_json(to_json(graph));
}

// ---- readers ----

namespace {

using core::JsonCursor;
using core::JsonRecord;

// Reports the first missing required key in declared order once the rest has been read.
class RequiredKeys {
 public:
  RequiredKeys(const JsonRecord& record, const std::vector<std::string_view>& keys)
      : record_(record) {
    for (auto key : keys) {
      if (!missing_ && !record.has(key)) missing_ = key;
    }
  }
  // The key's cursor when present; when missing, a read that yields an empty value.
  std::optional<JsonCursor> get(std::string_view key) const {
    if (!record_.has(key)) return std::nullopt;
    return record_.required(key);
  }
  void finish() const {
    if (missing_ && record_.cursor().ok()) {
      record_.cursor().fail("missing field `" + std::string(*missing_) + "`");
    }
  }

 private:
  const JsonRecord& record_;
  std::optional<std::string_view> missing_;
};

std::string read_string(const RequiredKeys& keys, std::string_view key) {
  auto cursor = keys.get(key);
  return cursor ? cursor->string() : std::string();
}

std::optional<std::string> read_optional_string(const JsonRecord& record, std::string_view key) {
  return record.optional(key, &JsonCursor::string);
}

std::optional<std::uint32_t> read_optional_u32(const JsonRecord& record, std::string_view key) {
  return record.optional(key, &JsonCursor::u32);
}

template <class F>
auto read_list(const JsonRecord& record, std::string_view key, F&& read) {
  using R = std::decay_t<std::invoke_result_t<F&, const JsonCursor&>>;
  auto cursor = record.optional(key);
  if (!cursor) {
    // Present and null is refused like any other non-array; absent is an empty list.
    if (record.has(key)) record.required(key).sequence();
    return std::vector<R>();
  }
  return cursor->sequence_of(std::forward<F>(read));
}

EffectiveRuntimeConfigDetail read_detail(const JsonCursor& cursor) {
  auto record = cursor.record("struct EffectiveRuntimeConfigDetail", {"key", "value"});
  RequiredKeys keys(record, {"key", "value"});
  EffectiveRuntimeConfigDetail detail{read_string(keys, "key"), read_string(keys, "value")};
  keys.finish();
  return detail;
}

EffectiveRuntimeConfigRedaction read_redaction(const JsonCursor& cursor) {
  auto record = cursor.record("struct EffectiveRuntimeConfigRedaction", {"targetId", "reason"});
  RequiredKeys keys(record, {"targetId", "reason"});
  EffectiveRuntimeConfigRedaction redaction{read_string(keys, "targetId"),
                                            read_string(keys, "reason")};
  keys.finish();
  return redaction;
}

EffectiveRuntimeConfigEdge read_edge(const JsonCursor& cursor) {
  auto record =
      cursor.record("struct EffectiveRuntimeConfigEdge", {"from", "to", "relation", "label"});
  RequiredKeys keys(record, {"from", "to", "relation"});
  EffectiveRuntimeConfigEdge edge;
  edge.from = read_string(keys, "from");
  edge.to = read_string(keys, "to");
  edge.relation = read_string(keys, "relation");
  edge.label = read_optional_string(record, "label");
  keys.finish();
  return edge;
}

EffectiveRuntimeConfigSource read_source(const JsonCursor& cursor) {
  auto record = cursor.record("struct EffectiveRuntimeConfigSource",
                              {"id", "kind", "label", "path", "key", "precedence", "redacted"});
  RequiredKeys keys(record, {"id", "kind", "label"});
  EffectiveRuntimeConfigSource source;
  source.id = read_string(keys, "id");
  source.kind = read_string(keys, "kind");
  source.label = read_string(keys, "label");
  source.path = read_optional_string(record, "path");
  source.key = read_optional_string(record, "key");
  source.precedence = read_optional_u32(record, "precedence");
  source.redacted = record.optional("redacted", &JsonCursor::boolean).value_or(false);
  keys.finish();
  return source;
}

EffectiveRuntimeConfigNode read_node(const JsonCursor& cursor) {
  auto record = cursor.record(
      "struct EffectiveRuntimeConfigNode",
      {"id", "category", "key", "label", "effectiveValue", "normalizedValue", "sources",
       "precedence", "scope", "status", "redaction", "runtimeConsumer", "details"});
  RequiredKeys keys(record, {"id", "category", "key", "label", "status"});
  EffectiveRuntimeConfigNode node;
  node.id = read_string(keys, "id");
  node.category = read_string(keys, "category");
  node.key = read_string(keys, "key");
  node.label = read_string(keys, "label");
  if (auto value = record.optional("effectiveValue")) node.effective_value = value->value();
  if (auto value = record.optional("normalizedValue")) node.normalized_value = value->value();
  node.sources = read_list(record, "sources", &JsonCursor::string);
  node.precedence = read_optional_u32(record, "precedence");
  node.scope = read_optional_string(record, "scope");
  node.status = read_string(keys, "status");
  node.redaction = read_optional_string(record, "redaction");
  node.runtime_consumer = read_optional_string(record, "runtimeConsumer");
  node.details = read_list(record, "details", read_detail);
  keys.finish();
  return node;
}

EffectiveRuntimeConfigGraph read_graph(const JsonCursor& cursor) {
  static const std::vector<std::string_view> kKeys = {
      "schemaVersion", "graphId", "runtimeConsumer", "effective", "sources",
      "nodes",         "edges",   "redactions",      "warnings"};
  auto record = cursor.record("struct EffectiveRuntimeConfigGraph", kKeys);
  RequiredKeys keys(record, kKeys);
  EffectiveRuntimeConfigGraph graph;
  if (auto c = keys.get("schemaVersion")) graph.schema_version = c->u32();
  graph.graph_id = read_string(keys, "graphId");
  graph.runtime_consumer = read_string(keys, "runtimeConsumer");
  if (auto c = keys.get("effective")) {
    for (auto& [key, item] : c->map()) graph.effective.insert_or_assign(key, item.value());
  }
  if (auto c = keys.get("sources")) graph.sources = c->sequence_of(read_source);
  if (auto c = keys.get("nodes")) graph.nodes = c->sequence_of(read_node);
  if (auto c = keys.get("edges")) graph.edges = c->sequence_of(read_edge);
  if (auto c = keys.get("redactions")) graph.redactions = c->sequence_of(read_redaction);
  if (auto c = keys.get("warnings")) graph.warnings = c->sequence_of(&JsonCursor::string);
  keys.finish();
  return graph;
}

}  // namespace

Result<EffectiveRuntimeConfigGraph, std::string> graph_from_json(const json& value) {
  return core::read_json_value(value, read_graph);
}

Result<EffectiveRuntimeConfigGraph, std::string> graph_from_json_text(std::string_view text) {
  auto tree = core::parse_json(text, core::JsonMode::Value);
  if (!tree) return tl::unexpected(std::move(tree.error()));
  return graph_from_json(*tree);
}

Result<EffectiveRuntimeConfigNode, std::string> node_from_json(const json& value) {
  return core::read_json_value(value, read_node);
}

Result<EffectiveRuntimeConfigSource, std::string> source_from_json(const json& value) {
  return core::read_json_value(value, read_source);
}

Result<EffectiveRuntimeConfigEdge, std::string> edge_from_json(const json& value) {
  return core::read_json_value(value, read_edge);
}

}  // namespace zentova::domain
