#include "desktop/cli/command/cli_command.hpp"

#include "core/text/text.hpp"
#include "desktop/cli/command/cli_redaction.hpp"

namespace zentova::cli {

std::vector<std::string> CliCommand::command_path() const {
  return redact_cli_command_path(family, args);
}

std::string CliCommand::command_path_text() const {
  std::string text;
  for (const auto& part : command_path()) {
    if (!text.empty()) text.push_back(' ');
    text.append(part);
  }
  return text;
}

std::string compact_line(std::string_view text, std::size_t max_chars) {
  std::string joined;
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t scalar = core::decode_utf8_at(text, pos);
    if (core::is_unicode_white_space(scalar)) {
      pending_blank = true;
      continue;
    }
    if (pending_blank && !joined.empty()) joined.push_back(' ');
    pending_blank = false;
    joined.append(text.substr(start, pos - start));
  }
  if (core::scalar_count(joined) <= max_chars) return joined;
  return core::truncate_scalars(joined, max_chars) + "...";
}

}  // namespace zentova::cli
