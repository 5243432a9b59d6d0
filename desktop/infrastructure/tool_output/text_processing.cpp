#include "desktop/infrastructure/tool_output/text_processing.hpp"

#include <vector>

#include "core/text/text.hpp"

namespace zentova::infra::tool_output {
namespace {

constexpr std::string_view kNoiseLinePrefixes[] = {
    "Reading file:",    "✓ Successfully",
    "- Completed in",   "Searching for files:",
    "❗ No files found", "I will run the following command:",
    "Purpose:"};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string strip_ansi_codes(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') continue;
    if (c != '\x1b') {
      cleaned += c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '[') {
      // Drop the whole control sequence up to and including its final letter.
      std::size_t j = i + 2;
      while (j < text.size() && !is_ascii_letter(text[j])) ++j;
      i = j;  // past the letter (or the end) after the loop's increment
    }
    // A lone escape is dropped; the character after it is read normally.
  }

  std::vector<std::string> kept;
  for (std::string_view line : split_lines(cleaned)) {
    const std::string_view trimmed = core::trim_view(line);
    bool noise = false;
    for (std::string_view prefix : kNoiseLinePrefixes) {
      if (trimmed.substr(0, prefix.size()) == prefix) noise = true;
    }
    if (!noise) kept.emplace_back(line);
  }
  const std::string filtered = core::join(kept, "\n");

  std::vector<std::string> out;
  for (std::string_view line : split_lines(filtered)) {
    std::string_view trimmed = core::trim_view(line);
    if (!trimmed.empty() && trimmed.front() == '>') trimmed = core::trim_view(trimmed.substr(1));
    if (!trimmed.empty()) out.emplace_back(trimmed);
  }
  return core::join(out, "\n");
}

std::string bounded_log_preview(std::string_view text, std::size_t limit) {
  if (core::scalar_count(text) <= limit) return std::string(text);
  return core::truncate_scalars(text, limit) + "…[truncated]";
}

}  // namespace zentova::infra::tool_output
