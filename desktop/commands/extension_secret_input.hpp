#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/error/domain_error.hpp"

namespace zentova::commands {

// The argument record of save_extension_secret_cmd (key "input"): an object with "name",
// "value" and an optional "title" (null = none), or an array of those values in that order.
struct ExtensionSecretInput {
  std::string name;
  std::string value;
  std::optional<std::string> title;

  static Result<ExtensionSecretInput, std::string> from_json_value(const nlohmann::json& json);
};

// The argument record of set_extension_secret_title_cmd (key "input"): "name" and an optional
// "title" (absent = empty text; null is refused), or an array of those values.
struct ExtensionSecretTitleInput {
  std::string name;
  std::string title;

  static Result<ExtensionSecretTitleInput, std::string> from_json_value(const nlohmann::json& json);
};

}  // namespace zentova::commands
