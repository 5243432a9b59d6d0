#include "modules/agent-core/src/tools/registry/schema_validation.hpp"

#include <fmt/format.h>

namespace zentova::agent {
namespace {

using Json = nlohmann::json;

tl::unexpected<std::string> failure(std::string message) {
  return tl::unexpected(std::move(message));
}

tl::unexpected<std::string> too_deep(std::string_view path) {
  return failure(fmt::format("{} exceeds the maximum nesting depth of {}", path, kMaxSchemaDepth));
}

SchemaCheck validate_value(const Json& value, const Json& schema, const std::string& path,
                           std::size_t depth);

SchemaCheck validate_object(const Json& value, const Json& schema, const std::string& path,
                            std::size_t depth) {
  if (!value.is_object()) return failure(path + " must be an object");

  auto required = schema.find("required");
  if (required != schema.end() && required->is_array()) {
    for (const auto& key : *required) {
      if (key.is_string() && !value.contains(key.get_ref<const std::string&>())) {
        return failure(path + "." + key.get<std::string>() + " is required");
      }
    }
  }

  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return {};

  auto additional = schema.find("additionalProperties");
  if (additional != schema.end() && additional->is_boolean() && !additional->get<bool>()) {
    for (const auto& [key, member] : value.items()) {
      if (!properties->contains(key)) return failure(path + "." + key + " is not allowed");
    }
  }

  for (const auto& [key, member] : value.items()) {
    auto declared = properties->find(key);
    if (declared == properties->end()) continue;
    if (auto checked = validate_value(member, *declared, path + "." + key, depth + 1); !checked) {
      return checked;
    }
  }
  return {};
}

// The outcome of one declared type: passed, failed with a message, or skipped (unknown name).
struct TypeOutcome {
  enum class Kind { Passed, Failed, Skipped } kind;
  std::string message;
};

TypeOutcome check_type(const Json& value, const Json& schema, const std::string& type,
                       const std::string& path, std::size_t depth) {
  auto result = [&](bool ok, std::string_view what) {
    if (ok) return TypeOutcome{TypeOutcome::Kind::Passed, {}};
    return TypeOutcome{TypeOutcome::Kind::Failed, fmt::format("{} must be {}", path, what)};
  };
  if (type == "null") return result(value.is_null(), "null");
  if (type == "string") return result(value.is_string(), "a string");
  if (type == "number") return result(value.is_number(), "a number");
  if (type == "boolean") return result(value.is_boolean(), "a boolean");
  if (type == "integer") return result(value.is_number_integer(), "an integer");
  if (type == "object") {
    auto checked = validate_object(value, schema, path, depth);
    if (checked) return {TypeOutcome::Kind::Passed, {}};
    return {TypeOutcome::Kind::Failed, checked.error()};
  }
  if (type == "array") {
    if (!value.is_array()) return result(false, "an array");
    auto items = schema.find("items");
    if (items != schema.end()) {
      for (std::size_t i = 0; i < value.size(); ++i) {
        auto checked = validate_value(value[i], *items, fmt::format("{}[{}]", path, i), depth + 1);
        if (!checked) return {TypeOutcome::Kind::Failed, checked.error()};
      }
    }
    return {TypeOutcome::Kind::Passed, {}};
  }
  return {TypeOutcome::Kind::Skipped, {}};
}

SchemaCheck validate_value(const Json& value, const Json& schema, const std::string& path,
                           std::size_t depth) {
  if (!schema.is_object() || schema.empty()) return {};
  if (depth > kMaxSchemaDepth) return too_deep(path);

  auto enumeration = schema.find("enum");
  if (enumeration != schema.end() && enumeration->is_array()) {
    bool found = false;
    for (const auto& member : *enumeration) {
      if (json_values_equal(value, member)) {
        found = true;
        break;
      }
    }
    if (!found) return failure(path + " must be one of the declared enum values");
  }

  std::vector<std::string> types;
  auto type = schema.find("type");
  if (type != schema.end()) {
    if (type->is_string()) {
      types.push_back(type->get<std::string>());
    } else if (type->is_array()) {
      types = schema_type_names(*type);
    }
  }

  if (types.empty()) {
    if (schema.contains("properties") || schema.contains("required")) {
      return validate_object(value, schema, path, depth);
    }
    return {};
  }

  std::vector<std::string> failures;
  for (const auto& name : types) {
    TypeOutcome outcome = check_type(value, schema, name, path, depth);
    if (outcome.kind == TypeOutcome::Kind::Passed) return {};
    if (outcome.kind == TypeOutcome::Kind::Failed) failures.push_back(std::move(outcome.message));
  }
  if (failures.empty()) return {};
  if (failures.size() == 1) return failure(std::move(failures.front()));
  return failure(
      fmt::format("{} must match one of the declared types ({})", path, fmt::join(types, ", ")));
}

// Parsed non-negative integers are unsigned while built ones may be signed: compare by class.
enum class NumberClass { NonNegativeInteger, NegativeInteger, Float };

NumberClass number_class(const Json& number) {
  if (number.is_number_float()) return NumberClass::Float;
  if (number.is_number_unsigned()) return NumberClass::NonNegativeInteger;
  return number.get<std::int64_t>() < 0 ? NumberClass::NegativeInteger
                                        : NumberClass::NonNegativeInteger;
}

bool numbers_equal(const Json& a, const Json& b) {
  const NumberClass kind = number_class(a);
  if (kind != number_class(b)) return false;
  switch (kind) {
    case NumberClass::Float:
      return a.get<double>() == b.get<double>();
    case NumberClass::NegativeInteger:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case NumberClass::NonNegativeInteger:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  return false;
}

bool values_equal(const Json& a, const Json& b, std::size_t depth) {
  if (depth > kMaxSchemaDepth) return false;
  if (a.is_number() && b.is_number()) return numbers_equal(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!values_equal(a[i], b[i], depth + 1)) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(), other = b.begin(); it != a.end(); ++it, ++other) {
        if (it.key() != other.key() || !values_equal(*it, *other, depth + 1)) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}

}  // namespace

SchemaCheck validate_tool_input_against_schema(const nlohmann::json& input, const ToolSpec& spec) {
  return validate_value(input, spec.input_schema, "$", 0);
}

SchemaCheck validate_json_value_against_schema(const nlohmann::json& value,
                                               const nlohmann::json& schema,
                                               std::string_view path) {
  return validate_value(value, schema, std::string(path), 0);
}

SchemaCheck validate_object_against_schema(const nlohmann::json& value,
                                           const nlohmann::json& schema, std::string_view path) {
  return validate_object(value, schema, std::string(path), 0);
}

std::vector<std::string> schema_type_names(const nlohmann::json& types) {
  std::vector<std::string> names;
  if (!types.is_array()) return names;
  for (const auto& member : types) {
    if (member.is_string()) names.push_back(member.get<std::string>());
  }
  return names;
}

bool json_values_equal(const nlohmann::json& a, const nlohmann::json& b) {
  return values_equal(a, b, 0);
}

}  // namespace zentova::agent
