#include "desktop/domain/text_validation.hpp"

#include "core/text/text.hpp"

namespace zentova::domain {

std::optional<std::string> nonempty_trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = core::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Result<void> require_non_empty(std::string_view value, std::string_view field) {
  if (core::is_blank(value)) {
    return fail(DomainError::invalid_input(std::string(field) + " must be non-empty"));
  }
  return {};
}

}  // namespace zentova::domain
