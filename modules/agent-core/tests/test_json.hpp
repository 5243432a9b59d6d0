#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "core/json/json.hpp"

namespace zentova::agent::testing_support {

// Parses a JSON literal of a test; a typo in the literal fails the test instead of passing null.
inline nlohmann::json parse(std::string_view text) {
  auto value = core::parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : nlohmann::json();
}

}  // namespace zentova::agent::testing_support
