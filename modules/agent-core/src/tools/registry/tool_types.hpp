#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tl/expected.hpp>
#include <variant>
#include <vector>

#include "core/runtime/cancellation.hpp"
#include "modules/agent-core/src/agent_records.hpp"

namespace zentova::agent {

// How the agent loop runs a tool.
enum class ToolSpecKind : std::uint8_t {
  Standard = 0,         // run by its registered handler
  Mcp = 1,              // provided by an MCP server, run by its registered handler
  SubAgentSpawn = 2,    // starts a delegated sub-agent; may have no handler
  SubAgentControl = 3,  // decoded as a sub-agent control command; may have no handler
};

struct ToolSpec {
  std::string name;
  std::string description;
  nlohmann::json input_schema;
  bool mutating = false;
  bool silent = false;  // approved without prompting
  bool parallel_safe = false;
  ToolSpecKind kind = ToolSpecKind::Standard;

  ToolSpec() = default;
  ToolSpec(std::string tool_name, std::string text, nlohmann::json schema)
      : name(std::move(tool_name)), description(std::move(text)), input_schema(std::move(schema)) {}

  bool operator==(const ToolSpec&) const = default;
};

// The argument of ToolHandler::handle. The three optional texts carry run context.
struct ToolInvocation {
  std::string id;
  std::string name;
  nlohmann::json input;
  std::optional<std::string> working_dir;
  std::optional<std::string> purpose;
  std::optional<std::string> conversation_id;
  // Cancelled when the run that owns the call is dropped; handlers that wait should watch it.
  core::CancellationToken cancel;
};

struct ToolOutput {
  std::string output;
  std::optional<std::vector<AgentImage>> images;
  bool is_error = false;

  static ToolOutput success(std::string text) { return {std::move(text), std::nullopt, false}; }
  static ToolOutput error(std::string text) { return {std::move(text), std::nullopt, true}; }

  // Replaces the images; an empty list leaves none.
  ToolOutput with_images(std::vector<AgentImage> list) && {
    if (list.empty()) {
      images.reset();
    } else {
      images = std::move(list);
    }
    return std::move(*this);
  }

  bool operator==(const ToolOutput&) const = default;
};

class ToolError {
 public:
  enum class Kind { NotFound, Execution };

  static ToolError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static ToolError execution(std::string text) { return {Kind::Execution, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  // Diagnostic form: NotFound("read_file") / Execution("..."), the text quoted with quotes,
  // backslashes and control characters escaped.
  std::string debug_string() const;

  bool operator==(const ToolError&) const = default;

 private:
  ToolError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

using ToolResult = tl::expected<ToolOutput, ToolError>;

// The implementation of one tool. Shared between runs and called from several threads at once.
// `handle` blocks until the tool has finished; the loop runs it on a worker thread.
class ToolHandler {
 public:
  virtual ~ToolHandler() = default;
  virtual ToolResult handle(ToolInvocation invocation) = 0;
  // Mutation is declared in the ToolSpec; handlers keep this default.
  virtual bool is_mutating() const { return false; }
};

using SharedToolHandler = std::shared_ptr<ToolHandler>;

// Tool listings sort stably on the UTF-8 bytes of the name: case-sensitive, a prefix before its
// extensions, equal names keeping their order.
void sort_tool_specs_by_name(std::vector<ToolSpec>& specs);

// A spec with its search score; matches are listed best score first, equal scores by name.
struct ScoredToolSpec {
  std::int32_t score = 0;
  ToolSpec spec;

  bool operator==(const ScoredToolSpec&) const = default;
};

void sort_scored_tool_specs(std::vector<ScoredToolSpec>& scored);

}  // namespace zentova::agent
