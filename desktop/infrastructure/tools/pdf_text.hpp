#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "core/runtime/cancellation.hpp"

// PDF text through the LiteParse program, run as a child.
namespace zentova::infra::tools::file_operations {

// First and last page, from 1, inclusive.
struct PdfPageWindow {
  std::uint64_t first = 1;
  std::uint64_t last = 1;
  // "3" when both are equal, else "1-8".
  std::string text() const;
};

// ~/.zentova/tools/bin/liteparse when present, else zentova-liteparse beside the running
// program, else nothing.
std::optional<std::filesystem::path> resolve_liteparse_binary();

// The extracted text, trimmed, or a message for the model. Never falls back to another reader.
tl::expected<std::string, std::string> extract_pdf_text_via_liteparse(
    std::string_view pdf_path, const PdfPageWindow& window,
    const core::CancellationToken& cancel = {});

}  // namespace zentova::infra::tools::file_operations
