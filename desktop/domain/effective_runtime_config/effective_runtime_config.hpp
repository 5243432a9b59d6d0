#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/domain_error.hpp"

// The effective runtime configuration graph: the explainable record of the configuration one
// agent run (or one supporting model call) actually used. Plain values: copying a graph copies
// all of it, and records refer to each other only by id text.
namespace zentova::domain {

struct EffectiveRuntimeConfigDetail {
  std::string key;
  std::string value;

  bool operator==(const EffectiveRuntimeConfigDetail&) const = default;
};

struct EffectiveRuntimeConfigRedaction {
  std::string target_id;
  std::string reason;

  bool operator==(const EffectiveRuntimeConfigRedaction&) const = default;
};

struct EffectiveRuntimeConfigEdge {
  std::string from;
  std::string to;
  std::string relation;
  std::optional<std::string> label;

  bool operator==(const EffectiveRuntimeConfigEdge&) const = default;
};

struct EffectiveRuntimeConfigSource {
  std::string id;
  std::string kind;
  std::string label;
  std::optional<std::string> path;
  std::optional<std::string> key;
  std::optional<std::uint32_t> precedence;
  bool redacted = false;

  bool operator==(const EffectiveRuntimeConfigSource&) const = default;
};

inline constexpr const char* kNodeStatusActive = "active";

struct EffectiveRuntimeConfigNode {
  std::string id;
  std::string category;
  std::string key;
  std::string label;
  std::optional<nlohmann::json> effective_value;
  std::optional<nlohmann::json> normalized_value;
  std::vector<std::string> sources;
  std::optional<std::uint32_t> precedence;
  std::optional<std::string> scope;
  std::string status = kNodeStatusActive;
  std::optional<std::string> redaction;
  std::optional<std::string> runtime_consumer;
  std::vector<EffectiveRuntimeConfigDetail> details;

  // A node with those four fields, status "active" and nothing else.
  static EffectiveRuntimeConfigNode make(std::string id, std::string category, std::string key,
                                         std::string label);

  // Builder style: each takes the node and returns it changed, so calls chain.
  EffectiveRuntimeConfigNode with_effective_value(nlohmann::json value) &&;
  EffectiveRuntimeConfigNode with_detail(std::string key, std::string value) &&;
  // Appends the id unless the node already lists it.
  EffectiveRuntimeConfigNode with_source(std::string source_id) &&;
  EffectiveRuntimeConfigNode with_redaction(std::string reason) &&;

  bool operator==(const EffectiveRuntimeConfigNode&) const = default;
};

inline constexpr std::uint32_t kEffectiveRuntimeConfigSchemaVersion = 1;

struct EffectiveRuntimeConfigGraph {
  std::uint32_t schema_version = kEffectiveRuntimeConfigSchemaVersion;
  std::string graph_id;
  std::string runtime_consumer;
  // Keys in ascending byte order, whatever order they were set in.
  std::map<std::string, nlohmann::json> effective;
  std::vector<EffectiveRuntimeConfigSource> sources;
  std::vector<EffectiveRuntimeConfigNode> nodes;
  std::vector<EffectiveRuntimeConfigEdge> edges;
  std::vector<EffectiveRuntimeConfigRedaction> redactions;
  std::vector<std::string> warnings;

  // Appends, unless a source with an equal id is present (the earlier one stays).
  void add_source(EffectiveRuntimeConfigSource source);
  // Appends, or replaces a node with an equal id in its own position.
  void add_node(EffectiveRuntimeConfigNode node);
  // Appends unless an edge equal in all four fields is present.
  void add_edge(std::string from, std::string to, std::string relation,
                std::optional<std::string> label = std::nullopt);
  // No de-duplication.
  void add_redaction(std::string target_id, std::string reason);
  void upsert_effective(std::string key, nlohmann::json value);

  const EffectiveRuntimeConfigNode* find_node(std::string_view id) const;
  const EffectiveRuntimeConfigSource* find_source(std::string_view id) const;

  // The smallest complete graph of one execution: engine, provider, model and a conservative
  // baseline (approval, tools, hooks, environment, project instructions, telemetry). The graph
  // id is "effective-runtime-config:" and the trimmed scope, or "unscoped" for a blank one.
  static EffectiveRuntimeConfigGraph minimal_for_execution(std::string_view scope,
                                                           std::string_view runtime_kind,
                                                           std::string_view provider_id,
                                                           std::string_view model_id);
  // The graph of a model call made in support of a run: the minimal graph for runtime kind
  // "support", marked with the consumer that made the call.
  static EffectiveRuntimeConfigGraph supporting_invocation(std::string_view scope,
                                                           std::string_view provider_id,
                                                           std::string_view model_id,
                                                           std::string_view runtime_consumer);

  bool operator==(const EffectiveRuntimeConfigGraph&) const = default;
};

// Consumer names of supporting model calls.
inline constexpr const char* kConsumerBackendAgentRunner = "backend-agent-runner";
inline constexpr const char* kConsumerToolApprovalAgent = "tool-approval-agent";
inline constexpr const char* kConsumerImageAnalysisTool = "image-analysis-tool";
inline constexpr const char* kConsumerToolOutputCondensation = "tool-output-condensation";
inline constexpr const char* kConsumerNativeSubagent = "next-gen-native-subagent";
inline constexpr const char* kConsumerAcpSubagent = "next-gen-acp-subagent";
inline constexpr const char* kConsumerBackgroundAcpSubagent = "background-acp-subagent";

inline constexpr const char* kSecretValuesRedactionReason =
    "secret values are never stored in traces";

// The stand-in for a withheld value: {"reason": <reason>, "redacted": true}. Nothing of the
// value itself survives.
nlohmann::json redacted_value(std::string_view reason);

// SHA-256 of the text's bytes as 64 lower-case hexadecimal digits.
std::string stable_hash(std::string_view text);

// The redacted description of an ACP agent's launch command.
struct EffectiveRuntimeAcpCommandSnapshot {
  bool configured = false;
  std::optional<std::string> binary_basename;
  std::string command_source;  // "unset", "parse_error", "name" or "path"
  std::uint64_t arg_count = 0;
  std::uint64_t inline_env_assignment_count = 0;
  std::optional<std::string> command_hash;
  bool redacted = true;

  bool operator==(const EffectiveRuntimeAcpCommandSnapshot&) const = default;
};

// Describes a launch command without its arguments or environment values. A program word that
// has the form NAME=value (a lower-case or mixed-case assignment, not counted as an inline
// assignment) is never recorded as the basename, since it can carry a secret.
EffectiveRuntimeAcpCommandSnapshot acp_command_snapshot(const std::optional<std::string>& command);

// ---- JSON form ----

// Keys in declared order; absent optionals, empty node lists and a false source flag left out as
// the format says.
nlohmann::ordered_json to_json(const EffectiveRuntimeConfigDetail& detail);
nlohmann::ordered_json to_json(const EffectiveRuntimeConfigRedaction& redaction);
nlohmann::ordered_json to_json(const EffectiveRuntimeConfigEdge& edge);
nlohmann::ordered_json to_json(const EffectiveRuntimeConfigSource& source);
nlohmann::ordered_json to_json(const EffectiveRuntimeConfigNode& node);
nlohmann::ordered_json to_json(const EffectiveRuntimeConfigGraph& graph);
nlohmann::ordered_json to_json(const EffectiveRuntimeAcpCommandSnapshot& snapshot);
// Compact text in declared key order.
std::string graph_to_json_text(const EffectiveRuntimeConfigGraph& graph);

// Readers. A required key that is missing fails with "missing field `x`" (the first missing key
// in declared order, after the rest of the object was read); null reads as absent for optional
// keys; unknown keys are skipped; a wrong type names both types. The text form keeps the last
// value of a key given twice.
Result<EffectiveRuntimeConfigGraph, std::string> graph_from_json(const nlohmann::json& value);
Result<EffectiveRuntimeConfigGraph, std::string> graph_from_json_text(std::string_view text);
Result<EffectiveRuntimeConfigNode, std::string> node_from_json(const nlohmann::json& value);
Result<EffectiveRuntimeConfigSource, std::string> source_from_json(const nlohmann::json& value);
Result<EffectiveRuntimeConfigEdge, std::string> edge_from_json(const nlohmann::json& value);

}  // namespace zentova::domain
