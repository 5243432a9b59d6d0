#pragma once

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error/domain_error.hpp"

namespace zentova::commands {

// How an IPC argument value is read as a C++ type. The reasons follow the JSON reader's words:
// "invalid type: null, expected a string", "invalid value: integer `-1`, expected u32".
//
// A record type gets its reader in one of two ways:
//   - a static member `static Result<T, std::string> from_json_value(const nlohmann::json&)`;
//   - or a specialisation `template <> struct ArgDecoder<T> { static Result<T, std::string>
//     decode(const nlohmann::json&); };` beside the command that reads it.
template <class T, class = void>
struct ArgDecoder {
  static Result<T, std::string> decode(const nlohmann::json& value) {
    return T::from_json_value(value);
  }
};

// "null", "string \"x\"", "integer `5`", "boolean `true`", "map", "sequence", ...
std::string describe_json_value(const nlohmann::json& value);

// The invalid-type reason: "invalid type: <found>, expected <expected>".
std::string invalid_type_reason(const nlohmann::json& found, std::string_view expected);

template <>
struct ArgDecoder<nlohmann::json> {
  static Result<nlohmann::json, std::string> decode(const nlohmann::json& value) { return value; }
};

template <>
struct ArgDecoder<std::string> {
  static Result<std::string, std::string> decode(const nlohmann::json& value) {
    if (!value.is_string()) return tl::unexpected(invalid_type_reason(value, "a string"));
    return value.get<std::string>();
  }
};

template <>
struct ArgDecoder<bool> {
  static Result<bool, std::string> decode(const nlohmann::json& value) {
    if (!value.is_boolean()) return tl::unexpected(invalid_type_reason(value, "a boolean"));
    return value.get<bool>();
  }
};

template <>
struct ArgDecoder<double> {
  static Result<double, std::string> decode(const nlohmann::json& value) {
    if (!value.is_number()) return tl::unexpected(invalid_type_reason(value, "f64"));
    return value.get<double>();
  }
};

namespace detail {
template <class T>
constexpr const char* integer_type_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  return "an integer";
}
std::string invalid_integer_value_reason(const nlohmann::json& found, std::string_view expected);
}  // namespace detail

template <class T>
struct ArgDecoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T, std::string> decode(const nlohmann::json& value) {
    constexpr const char* name = detail::integer_type_name<T>();
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return tl::unexpected(detail::invalid_integer_value_reason(value, name));
      }
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0) return tl::unexpected(detail::invalid_integer_value_reason(value, name));
        if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
          return tl::unexpected(detail::invalid_integer_value_reason(value, name));
        }
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return tl::unexpected(detail::invalid_integer_value_reason(value, name));
        }
      }
      return static_cast<T>(v);
    }
    return tl::unexpected(invalid_type_reason(value, name));
  }
};

// A null inside a value read as optional is none.
template <class T>
struct ArgDecoder<std::optional<T>> {
  static Result<std::optional<T>, std::string> decode(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<T>();
    auto inner = ArgDecoder<T>::decode(value);
    if (!inner) return tl::unexpected(std::move(inner.error()));
    return std::optional<T>(std::move(*inner));
  }
};

template <class T>
struct ArgDecoder<std::vector<T>> {
  static Result<std::vector<T>, std::string> decode(const nlohmann::json& value) {
    if (!value.is_array()) return tl::unexpected(invalid_type_reason(value, "a sequence"));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
      auto decoded = ArgDecoder<T>::decode(item);
      if (!decoded) return tl::unexpected(std::move(decoded.error()));
      out.push_back(std::move(*decoded));
    }
    return out;
  }
};

}  // namespace zentova::commands
