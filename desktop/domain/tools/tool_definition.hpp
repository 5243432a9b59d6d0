#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

// The built-in tool definitions (name, model-facing description, category, parameters, silent
// flag), the document reader that loads them, and the result type of every built-in tool
// operation.
namespace zentova::domain::tools {

enum class ParameterType { String, Integer, Number, Boolean, Array, Object };

// "string", "integer", "number", "boolean", "array", "object".
std::string_view parameter_type_text(ParameterType type);
// Lower-cases the text first; "bool" is Boolean; anything unknown is String.
ParameterType parameter_type_from_json_type(std::string_view text);

// Nine fixed categories and Custom, which carries its own text.
class ToolCategory {
 public:
  enum class Kind {
    FileSystem,
    Process,
    Search,
    Memory,
    Planning,
    ScheduledTask,
    Messaging,
    IMessage,
    Media,
    Custom
  };

  ToolCategory(Kind kind = Kind::FileSystem) : kind_(kind) {}  // NOLINT: implicit on purpose
  static ToolCategory custom(std::string text) {
    ToolCategory category(Kind::Custom);
    category.custom_ = std::move(text);
    return category;
  }

  Kind kind() const { return kind_; }
  // The value's name ("FileSystem", "IMessage", ...); Custom shows its own text.
  std::string text() const;

  bool operator==(const ToolCategory& other) const {
    return kind_ == other.kind_ && (kind_ != Kind::Custom || custom_ == other.custom_);
  }

 private:
  Kind kind_;
  std::string custom_;
};

struct ToolParameter {
  std::string name;
  std::string description;
  ParameterType parameter_type = ParameterType::String;
  bool required = false;

  bool operator==(const ToolParameter&) const = default;
};

struct ToolDefinition {
  std::string name;
  std::string description;
  std::vector<ToolParameter> parameters;
  ToolCategory category;
  bool is_silent = false;

  ToolDefinition() = default;
  ToolDefinition(std::string tool_name, std::string text, ToolCategory tool_category)
      : name(std::move(tool_name)),
        description(std::move(text)),
        category(std::move(tool_category)) {}

  bool operator==(const ToolDefinition&) const = default;
};

// The one machine-readable failure reason: a required argument that is missing or empty.
struct ToolErrorKind {
  std::string field;

  // `MissingRequiredArgument { field: "session_id" }`.
  std::string debug_text() const;
  bool operator==(const ToolErrorKind&) const = default;
};

// The result of a built-in tool operation: the text for the model and whether it failed.
struct ToolOutput {
  std::string output;
  std::optional<ToolErrorKind> error_kind;
  bool is_error = false;

  static ToolOutput success(std::string text) { return {std::move(text), std::nullopt, false}; }
  static ToolOutput error(std::string text) { return {std::move(text), std::nullopt, true}; }

  bool operator==(const ToolOutput&) const = default;
};

// How tool approvals run: "prompt" asks as usual, "yolo" (Full Access) approves without asking.
enum class ToolApprovalRunMode { Prompt, Yolo };
// "unknown variant `x`, expected `prompt` or `yolo`" for any other text.
tl::expected<ToolApprovalRunMode, std::string> parse_tool_approval_run_mode(std::string_view text);

// Parses one tool document (an array of tool objects) into definitions of the given category,
// in document order; a malformed document gives the reader's error with line and column.
tl::expected<std::vector<ToolDefinition>, std::string> load_tools_from_json_str(
    std::string_view text, const ToolCategory& category);

}  // namespace zentova::domain::tools
