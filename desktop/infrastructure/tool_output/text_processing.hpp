#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Small text helpers for console output and log lines. Lengths count Unicode scalar values.
namespace zentova::infra::tool_output {

// Console output of an outside command-line program made readable: carriage returns and ANSI
// escape sequences removed, the program's progress lines dropped, quote markers (">") and blank
// lines removed, every line trimmed.
std::string strip_ansi_codes(std::string_view text);

// The first `limit` characters followed by "…[truncated]" when the text is longer; a limit of 0
// leaves only the marker for any non-empty text.
std::string bounded_log_preview(std::string_view text, std::size_t limit);

}  // namespace zentova::infra::tool_output
