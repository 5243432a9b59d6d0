#include "desktop/commands/extension_secret_input.hpp"

#include "desktop/commands/arg_decoder.hpp"

namespace zentova::commands {
namespace {

constexpr const char* kSecretInput = "struct ExtensionSecretInput";
constexpr const char* kTitleInput = "struct ExtensionSecretTitleInput";

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

// Checks the array form's length: at least `required` and at most `total` values.
Result<void, std::string> check_array_length(const nlohmann::json& array, std::size_t required,
                                             std::size_t total, const char* record) {
  if (array.size() < required) {
    return tl::unexpected("invalid length " + std::to_string(array.size()) + ", expected " +
                          record + " with " + std::to_string(total) + " elements");
  }
  if (array.size() > total) {
    return tl::unexpected("invalid length " + std::to_string(array.size()) +
                          ", expected fewer elements in array");
  }
  return {};
}

}  // namespace

Result<ExtensionSecretInput, std::string> ExtensionSecretInput::from_json_value(
    const nlohmann::json& json) {
  using Text = ArgDecoder<std::string>;
  using OptionalText = ArgDecoder<std::optional<std::string>>;
  ExtensionSecretInput out;
  if (json.is_array()) {
    auto length = check_array_length(json, 2, 3, kSecretInput);
    if (!length) return tl::unexpected(length.error());
    auto name = Text::decode(json[0]);
    if (!name) return tl::unexpected(name.error());
    auto value = Text::decode(json[1]);
    if (!value) return tl::unexpected(value.error());
    out.name = std::move(*name);
    out.value = std::move(*value);
    if (json.size() == 3) {
      auto title = OptionalText::decode(json[2]);
      if (!title) return tl::unexpected(title.error());
      out.title = std::move(*title);
    }
    return out;
  }
  if (!json.is_object()) return tl::unexpected(invalid_type_reason(json, kSecretInput));
  for (const char* field : {"name", "value"}) {
    auto it = json.find(field);
    if (it == json.end()) return tl::unexpected(missing_field(field));
    auto text = Text::decode(*it);
    if (!text) return tl::unexpected(text.error());
    (std::string_view(field) == "name" ? out.name : out.value) = std::move(*text);
  }
  if (auto it = json.find("title"); it != json.end()) {
    auto title = OptionalText::decode(*it);
    if (!title) return tl::unexpected(title.error());
    out.title = std::move(*title);
  }
  return out;
}

Result<ExtensionSecretTitleInput, std::string> ExtensionSecretTitleInput::from_json_value(
    const nlohmann::json& json) {
  using Text = ArgDecoder<std::string>;
  ExtensionSecretTitleInput out;
  if (json.is_array()) {
    auto length = check_array_length(json, 1, 2, kTitleInput);
    if (!length) return tl::unexpected(length.error());
    auto name = Text::decode(json[0]);
    if (!name) return tl::unexpected(name.error());
    out.name = std::move(*name);
    if (json.size() == 2) {
      auto title = Text::decode(json[1]);
      if (!title) return tl::unexpected(title.error());
      out.title = std::move(*title);
    }
    return out;
  }
  if (!json.is_object()) return tl::unexpected(invalid_type_reason(json, kTitleInput));
  auto name_it = json.find("name");
  if (name_it == json.end()) return tl::unexpected(missing_field("name"));
  auto name = Text::decode(*name_it);
  if (!name) return tl::unexpected(name.error());
  out.name = std::move(*name);
  if (auto it = json.find("title"); it != json.end()) {
    auto title = Text::decode(*it);
    if (!title) return tl::unexpected(title.error());
    out.title = std::move(*title);
  }
  return out;
}

}  // namespace zentova::commands
