#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/text.hpp"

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

// The trimmed value of the first key holding a string that is not blank.
inline std::optional<std::string> first_non_blank_string(
    const nlohmann::json& input, const std::vector<std::string_view>& keys) {
  for (std::string_view key : keys) {
    if (auto value = input_string(input, key)) {
      std::string trimmed = core::trim(*value);
      if (!trimmed.empty()) return trimmed;
    }
  }
  return std::nullopt;
}

}  // namespace zentova::infra::tools
