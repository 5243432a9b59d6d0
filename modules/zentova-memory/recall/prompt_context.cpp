#include "modules/zentova-memory/recall/prompt_context.hpp"

#include <fmt/format.h>

#include "core/text/text.hpp"
#include "modules/zentova-memory/model/page_summary.hpp"
#include "modules/zentova-memory/model/text_rules.hpp"
#include "modules/zentova-memory/workspace/memory_workspace.hpp"

namespace zentova::memory {
namespace {

constexpr std::string_view kHeading = "## Zentova Working Memory Brief";
// A first line is shortened rather than dropped only when more room than this is left.
constexpr std::size_t kMinShortenedLine = 16;

std::string entry_line(const MemoryBriefEntry& entry) {
  return fmt::format("- [{}/{}] {}: {} ({})", name_of(entry.page.knowledge_section),
                     entity_count_key(entry.page.entity_kind), entry.page.title,
                     core::trim_view(entry.text), entry.why);
}

}  // namespace

Result<std::string, MemoryError> prompt_context(const MemoryWorkspace& workspace,
                                                std::size_t max_entries, std::size_t max_chars) {
  auto brief = working_memory_brief(workspace, std::nullopt, max_entries, max_chars);
  if (!brief) return fail(std::move(brief.error()));
  return render_prompt_context(*brief, max_entries, max_chars);
}

std::string render_prompt_context(const MemoryWorkingBrief& brief, std::size_t max_entries,
                                  std::size_t max_chars) {
  const std::size_t count = std::min(max_entries, brief.entries.size());
  if (count == 0) return {};
  std::string out(kHeading);
  out += "\n";
  // The heading and the empty line under it, each with its line break: the running length is
  // then exactly the length of the joined text.
  std::size_t running = kHeading.size() + 1;
  bool appended = false;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = entry_line(brief.entries[i]);
    const std::size_t next = running + line.size() + 1;
    if (next <= max_chars) {
      out += "\n";
      out += line;
      running = next;
      appended = true;
      continue;
    }
    if (!appended) {
      const std::size_t room = max_chars > running + 1 ? max_chars - running - 1 : 0;
      if (room > kMinShortenedLine) {
        out += "\n";
        out += compact_text(line, room);
      }
    }
    break;
  }
  if (core::scalar_count(out) > max_chars) return compact_text(out, max_chars);
  return out;
}

}  // namespace zentova::memory
