#pragma once

// The memory section of the chat system prompt: "## Zentova Working Memory Brief", an empty
// line, then one line per brief entry, held within a character budget.

#include <cstddef>
#include <string>

#include "core/error/domain_error.hpp"
#include "modules/zentova-memory/model/memory_error.hpp"
#include "modules/zentova-memory/recall/working_brief.hpp"

namespace zentova::memory {

class MemoryWorkspace;

// The section from a brief built without a question; empty when the brief has no entry. Only
// loading the pages fails.
Result<std::string, MemoryError> prompt_context(const MemoryWorkspace& workspace,
                                                std::size_t max_entries, std::size_t max_chars);

// Renders the first `max_entries` entries of `brief`. With a brief from
// working_memory_brief(workspace, std::nullopt, N, max_chars), this equals
// prompt_context(workspace, n, max_chars) for every n <= N: load once, then render each n.
std::string render_prompt_context(const MemoryWorkingBrief& brief, std::size_t max_entries,
                                  std::size_t max_chars);

}  // namespace zentova::memory
