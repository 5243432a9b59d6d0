#include "desktop/infrastructure/agent_next_gen/extension_tool_schema_validator.hpp"

#include <limits>

namespace zentova::infra::agent_next_gen {

namespace {

std::string json_kind(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "boolean";
  if (value.is_number()) return "number";
  if (value.is_string()) return "string";
  if (value.is_array()) return "array";
  return "object";
}

std::uint64_t walk(const nlohmann::json& value, std::uint64_t depth, std::uint64_t limit) {
  if (depth > limit) return depth;
  std::uint64_t result = depth;
  if (value.is_object() || value.is_array()) {
    for (const auto& child : value) {
      result = std::max(result, walk(child, depth + 1, limit));
      if (result > limit) break;
    }
  }
  return result;
}

std::uint64_t compact_size(const nlohmann::json& value) {
  try {
    return value.dump().size();
  } catch (const nlohmann::json::exception&) {
    return std::numeric_limits<std::uint64_t>::max();
  }
}

}  // namespace

std::string ExtensionToolSchemaError::to_string() const {
  struct Visitor {
    const std::string& name;
    std::string operator()(const InvalidName& e) const {
      return "extension tool name '" + name + "' is malformed: " + e.reason;
    }
    std::string operator()(const SchemaNotObject& e) const {
      return "extension tool '" + name +
             "' input_schema must be a JSON object describing an object schema, found " + e.found;
    }
    std::string operator()(const SchemaTypeNotObject& e) const {
      return "extension tool '" + name + "' input_schema declares type '" + e.declared +
             "', expected an object schema (type: \"object\")";
    }
    std::string operator()(const SchemaTooLarge& e) const {
      return "extension tool '" + name + "' input_schema is " + std::to_string(e.size) +
             " bytes, exceeds the " + std::to_string(e.limit) + "-byte limit";
    }
    std::string operator()(const SchemaTooDeep& e) const {
      return "extension tool '" + name + "' input_schema nests " + std::to_string(e.depth) +
             " levels deep, exceeds the depth limit of " + std::to_string(e.limit);
    }
  };
  return std::visit(Visitor{name}, kind);
}

std::uint64_t json_depth_exceeds(const nlohmann::json& value, std::uint64_t limit) {
  return walk(value, 1, limit);
}

tl::expected<void, ExtensionToolSchemaError> validate_extension_tool_spec(
    std::string_view name, const nlohmann::json& input_schema) {
  using E = ExtensionToolSchemaError;
  auto fail = [&](auto kind) { return tl::unexpected(E{std::string(name), std::move(kind)}); };
  if (name.empty()) return fail(E::InvalidName{"name is empty"});
  if (!name.starts_with(kExtensionToolNamePrefix)) {
    return fail(E::InvalidName{"extension-managed tool names must start with 'ext_'"});
  }
  // Bytes suffice: any byte of a multi-byte character is outside the allowed set.
  for (char c : name) {
    if (!(c == '_' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return fail(
          E::InvalidName{"only lowercase ascii letters, digits, and underscores are allowed"});
    }
  }
  if (!input_schema.is_object()) return fail(E::SchemaNotObject{json_kind(input_schema)});
  if (auto type = input_schema.find("type"); type != input_schema.end()) {
    if (type->is_string()) {
      if (type->get_ref<const std::string&>() != "object") {
        return fail(E::SchemaTypeNotObject{type->get<std::string>()});
      }
    } else {
      bool has_object = false;
      if (type->is_array()) {
        for (const auto& element : *type) {
          if (element.is_string() && element.get_ref<const std::string&>() == "object") {
            has_object = true;
          }
        }
      }
      if (!has_object) {
        return fail(E::SchemaTypeNotObject{
            type->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
      }
    }
  }
  if (const auto size = compact_size(input_schema); size > kExtensionToolSchemaSizeLimit) {
    return fail(E::SchemaTooLarge{size, kExtensionToolSchemaSizeLimit});
  }
  if (const auto depth = json_depth_exceeds(input_schema, kExtensionToolSchemaDepthLimit);
      depth > kExtensionToolSchemaDepthLimit) {
    return fail(E::SchemaTooDeep{depth, kExtensionToolSchemaDepthLimit});
  }
  return {};
}

}  // namespace zentova::infra::agent_next_gen
