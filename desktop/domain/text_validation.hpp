#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/domain/error.hpp"

// Small checks on user-entered texts, shared by services across the application.
namespace zentova::domain {

// The text without Unicode white space at either end; none when absent or blank.
std::optional<std::string> nonempty_trimmed(const std::optional<std::string>& value);

// Fails with the invalid-input error "<field> must be non-empty" when the value is blank.
Result<void> require_non_empty(std::string_view value, std::string_view field);

}  // namespace zentova::domain
