#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/text/text.hpp"
#include "desktop/infrastructure/settings/settings_normalization.hpp"

namespace zentova::infra {
namespace {

const Json* find_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A string that is non-empty after trimming and equal to its trimmed form.
bool is_clean_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  return !text.empty() && core::trim(text) == text;
}

// The trimmed text of a string with non-blank content.
std::optional<std::string> trimmed_content(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string trimmed = core::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::int64_t to_signed(const Json& number) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (number.is_number_unsigned()) {
    const auto value = number.get<std::uint64_t>();
    return value > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(value);
  }
  if (number.is_number_integer()) return number.get<std::int64_t>();
  const double value = number.get<double>();
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);  // halves away from zero
  if (rounded >= 9223372036854775807.0) return kMax;
  if (rounded <= -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

bool normalize_required_boolean_field(Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  if (value != nullptr && value->is_boolean()) return false;
  object[std::string(key)] = false;
  return true;
}

bool normalize_required_string_field(Json& object, std::string_view key,
                                     std::string_view default_text) {
  const Json* value = find_member(object, key);
  if (is_clean_text(value)) return false;
  auto trimmed = trimmed_content(value);
  object[std::string(key)] = trimmed ? *trimmed : std::string(default_text);
  return true;
}

bool normalize_optional_string_field(Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  if (value != nullptr && (value->is_null() || is_clean_text(value))) return false;
  auto trimmed = trimmed_content(value);
  object[std::string(key)] = trimmed ? Json(*trimmed) : Json(nullptr);
  return true;
}

bool normalize_string_field_default_empty(Json& object, std::string_view key) {
  const Json* value = find_member(object, key);
  if (value != nullptr && value->is_string()) return false;
  object[std::string(key)] = "";
  return true;
}

bool normalize_required_enum_string_field(Json& object, std::string_view key,
                                          const std::vector<std::string_view>& allowed,
                                          std::string_view default_word) {
  const Json* value = find_member(object, key);
  if (value != nullptr && value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    for (auto word : allowed) {
      if (text == word) return false;
    }
  }
  object[std::string(key)] = std::string(default_word);
  return true;
}

bool normalize_required_integer_range_field(Json& object, std::string_view key,
                                            std::int64_t default_value, std::int64_t minimum,
                                            std::int64_t maximum) {
  const Json* value = find_member(object, key);
  std::int64_t effective = default_value;
  if (value != nullptr && value->is_number()) {
    effective = std::clamp(to_signed(*value), minimum, maximum);
  }
  if (value != nullptr && value->is_number_integer() && to_signed(*value) == effective) {
    return false;
  }
  object[std::string(key)] = effective;
  return true;
}

bool settings_values_equal(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() != b.is_number_float()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    // One of them is signed: a value above the signed range can't equal it.
    if (a.is_number_unsigned() && a.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return false;
    }
    if (b.is_number_unsigned() && b.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return false;
    }
    return a.get<std::int64_t>() == b.get<std::int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!settings_values_equal(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
      if (ia.key() != ib.key() || !settings_values_equal(ia.value(), ib.value())) return false;
    }
    return true;
  }
  return a == b;
}

namespace {

// Recursion is bounded by the depth a stored value may have; the writers refuse deeper values
// before they get here.
void merge_json_at(Json& target, const Json& source, std::size_t depth) {
  if (depth < core::kJsonMaxDepth && target.is_object() && source.is_object()) {
    for (auto it = source.begin(); it != source.end(); ++it) {
      auto found = target.find(it.key());
      if (found != target.end()) {
        merge_json_at(*found, it.value(), depth + 1);
      } else {
        target[it.key()] = it.value();
      }
    }
    return;
  }
  target = source;
}

}  // namespace

void merge_json(Json& target, const Json& source) { merge_json_at(target, source, 0); }

}  // namespace zentova::infra
