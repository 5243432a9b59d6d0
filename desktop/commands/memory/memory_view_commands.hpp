#pragma once

// The flat memory commands of the list screens and the command line (list, detail, search,
// delete, summary, areas, tags), the backend snapshot, the relation atlas and the embedding
// atlas. The IPC handlers and the command line call these same functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/application/memory_service/memory_flat_views.hpp"
#include "desktop/application/memory_service/memory_snapshot.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/memory/memory_payloads.hpp"
#include "modules/zentova-memory/search/search_records.hpp"
#include "modules/zentova-memory/workspace/index_records.hpp"

namespace zentova::commands::memory {

namespace ms = app::memory_service;
using ms::build_memory_info;
using ms::collect_memory_infos;

Result<std::vector<ms::MemoryInfo>, std::string> list_memories(
    const std::optional<std::string>& area, const std::optional<std::vector<std::string>>& tags,
    std::optional<std::uint64_t> limit);
Result<std::string, std::string> get_memory_detail(const std::string& id);
Result<std::vector<zentova::memory::MemorySearchResult>, std::string> search_memory(
    const SearchMemoryPayload& input);
Result<void, std::string> delete_memory(const std::string& id, std::optional<bool> hard_delete);
Result<void, std::string> delete_memories(const std::vector<std::string>& ids,
                                          std::optional<bool> hard_delete);
Result<void, std::string> clear_all_memories(std::optional<bool> hard_delete);
Result<std::string, std::string> get_memory_summary();
Result<std::vector<std::string>, std::string> get_memory_areas();
Result<std::vector<std::string>, std::string> get_memory_tags();

Result<ms::SharedMemorySnapshot, std::string> get_memory_snapshot();
// Also rewrites index/atlas.json.
Result<zentova::memory::MemoryAtlasSnapshot, std::string> get_memory_atlas_snapshot();
// Runs on the blocking pool and waits; a lost task is "Memory embedding atlas failed to join".
Result<core::OrderedJson, std::string> get_memory_embedding_atlas();

}  // namespace zentova::commands::memory

namespace zentova::commands {
void register_memory_view_commands(CommandTable& table);
}  // namespace zentova::commands
