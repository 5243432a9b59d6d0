#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <variant>

// The one check an extension's tool passes before it enters an agent's tool registry: its name
// and its input schema. Pure; callers decide what a failure means.
namespace zentova::infra::agent_next_gen {

inline constexpr std::string_view kExtensionToolNamePrefix = "ext_";
inline constexpr std::uint64_t kExtensionToolSchemaSizeLimit = 262144;
inline constexpr std::uint64_t kExtensionToolSchemaDepthLimit = 32;

struct ExtensionToolSchemaError {
  struct InvalidName {
    std::string reason;
  };
  struct SchemaNotObject {
    std::string found;
  };
  struct SchemaTypeNotObject {
    std::string declared;
  };
  struct SchemaTooLarge {
    std::uint64_t size = 0;
    std::uint64_t limit = kExtensionToolSchemaSizeLimit;
  };
  struct SchemaTooDeep {
    std::uint64_t depth = 0;
    std::uint64_t limit = kExtensionToolSchemaDepthLimit;
  };

  std::string name;
  std::variant<InvalidName, SchemaNotObject, SchemaTypeNotObject, SchemaTooLarge, SchemaTooDeep>
      kind;

  std::string to_string() const;
};

tl::expected<void, ExtensionToolSchemaError> validate_extension_tool_spec(
    std::string_view name, const nlohmann::json& input_schema);

// The nesting depth of `value` standing at `depth` (the root at 1); stops as soon as it passes
// `limit`, so it never recurses deeper than limit + 1 levels.
std::uint64_t json_depth_exceeds(const nlohmann::json& value, std::uint64_t limit);

}  // namespace zentova::infra::agent_next_gen
