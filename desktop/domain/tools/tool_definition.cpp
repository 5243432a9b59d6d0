#include "desktop/domain/tools/tool_definition.hpp"

#include "core/json/reader.hpp"
#include "core/text/text.hpp"

namespace zentova::domain::tools {

std::string_view parameter_type_text(ParameterType type) {
  switch (type) {
    case ParameterType::String:
      return "string";
    case ParameterType::Integer:
      return "integer";
    case ParameterType::Number:
      return "number";
    case ParameterType::Boolean:
      return "boolean";
    case ParameterType::Array:
      return "array";
    case ParameterType::Object:
      return "object";
  }
  return "string";
}

ParameterType parameter_type_from_json_type(std::string_view text) {
  const std::string lower = core::ascii_lower(text);
  if (lower == "integer") return ParameterType::Integer;
  if (lower == "number") return ParameterType::Number;
  if (lower == "boolean" || lower == "bool") return ParameterType::Boolean;
  if (lower == "array") return ParameterType::Array;
  if (lower == "object") return ParameterType::Object;
  return ParameterType::String;
}

std::string ToolCategory::text() const {
  switch (kind_) {
    case Kind::FileSystem:
      return "FileSystem";
    case Kind::Process:
      return "Process";
    case Kind::Search:
      return "Search";
    case Kind::Memory:
      return "Memory";
    case Kind::Planning:
      return "Planning";
    case Kind::ScheduledTask:
      return "ScheduledTask";
    case Kind::Messaging:
      return "Messaging";
    case Kind::IMessage:
      return "IMessage";
    case Kind::Media:
      return "Media";
    case Kind::Custom:
      return custom_;
  }
  return custom_;
}

std::string ToolErrorKind::debug_text() const {
  return "MissingRequiredArgument { field: " + core::debug_quoted(field) + " }";
}

tl::expected<ToolApprovalRunMode, std::string> parse_tool_approval_run_mode(std::string_view text) {
  if (text == "prompt") return ToolApprovalRunMode::Prompt;
  if (text == "yolo") return ToolApprovalRunMode::Yolo;
  return tl::make_unexpected("unknown variant `" + std::string(text) +
                             "`, expected `prompt` or `yolo`");
}

tl::expected<std::vector<ToolDefinition>, std::string> load_tools_from_json_str(
    std::string_view text, const ToolCategory& category) {
  auto read = core::read_json_text(text, [&](const core::JsonCursor& root) {
    std::vector<ToolDefinition> out;
    for (const auto& item : root.sequence()) {
      auto tool =
          item.record("struct ToolDefJson", {"name", "description", "parameters", "is_silent"});
      ToolDefinition definition(tool.required("name").string(),
                                tool.required("description").string(), category);
      definition.is_silent = tool.optional("is_silent", &core::JsonCursor::boolean).value_or(false);
      if (auto params = tool.optional("parameters")) {
        for (const auto& entry : params->sequence()) {
          auto param =
              entry.record("struct ToolParamJson", {"name", "description", "type", "required"});
          ToolParameter parameter;
          parameter.name = param.required("name").string();
          parameter.description = param.required("description").string();
          parameter.parameter_type = parameter_type_from_json_type(
              param.optional("type", &core::JsonCursor::string).value_or("string"));
          parameter.required =
              param.optional("required", &core::JsonCursor::boolean).value_or(false);
          definition.parameters.push_back(std::move(parameter));
        }
      }
      out.push_back(std::move(definition));
    }
    return out;
  });
  if (!read) return tl::make_unexpected(read.error());
  return std::move(*read);
}

}  // namespace zentova::domain::tools
