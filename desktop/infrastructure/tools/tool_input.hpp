#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Readers of tool input keys: a key counts only when its JSON value has the expected type.
namespace zentova::infra::tools {

inline std::optional<std::string> input_string(const nlohmann::json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A JSON number that is a non-negative whole number; negatives and fractions count as absent.
inline std::optional<std::uint64_t> input_uint(const nlohmann::json& input, std::string_view key) {
  if (!input.is_object()) return std::nullopt;
  auto it = input.find(key);
  if (it == input.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value >= 0) return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

}  // namespace zentova::infra::tools
