#pragma once

// The recall texts the model receives (glance and recall tools), the folder filter of the recall
// tool, and the memory source of the chat system prompt.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "modules/zentova-memory/recall/retrieval_pack.hpp"

namespace zentova::app::memory_service {

// "limit" when it is a JSON number holding a non-negative integer; else none.
std::optional<std::uint64_t> tool_limit(const core::Json& input);

std::string format_memory_glance_resource(const memory::MemoryRetrievalPack& pack);
// Keeps the hits and brief entries under `folder` (the path itself or below it), cuts brief
// texts at ". Links: ", and keeps only edges and hints whose both ends were kept.
void filter_retrieval_pack_to_folder(memory::MemoryRetrievalPack& pack, std::string_view folder);
// The "Memory retrieval pack" text of a pack with at least one hit.
std::string format_memory_recall_resource(const memory::MemoryRetrievalPack& pack);

// One system prompt's memory source: the pages are read and the 15-entry brief built on the
// first call; every call renders the first `max_entries` entries of that brief (each smaller
// brief is a prefix of it), so a prompt that tries 15, 14, ... 1 entries loads memory once.
std::function<Result<std::string, std::string>(std::size_t max_entries)> memory_prompt_source();

}  // namespace zentova::app::memory_service
