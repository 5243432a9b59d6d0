#pragma once

// The memory screens' IPC commands: mounts, page listing and detail, raw markdown, recall
// preview, folder and page creation, page edit, the demo seed, and the ingest-run, sleep and
// organization commands that answer until those subsystems land.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/domain_error.hpp"
#include "core/json/json.hpp"
#include "desktop/application/memory_service/memory_views.hpp"
#include "desktop/commands/command_table.hpp"
#include "desktop/commands/memory/memory_payloads.hpp"

namespace zentova::commands::memory {

namespace ms = app::memory_service;

// The command bodies; each answers its record or the error text the window shows.
Result<std::vector<ms::MemoryPageInfo>, std::string> list_memory_pages(
    const std::optional<std::string>& mount_id, const std::optional<std::string>& entity_kind,
    const std::optional<std::string>& query, std::optional<bool> include_archived,
    std::optional<std::uint64_t> limit);
Result<ms::MemoryPageDetail, std::string> get_memory_page_detail(const std::string& page_id);
Result<std::optional<std::string>, std::string> get_memory_page_content(const std::string& page_id);
Result<core::OrderedJson, std::string> preview_memory_recall_resource(
    const SearchMemoryPayload& input);
Result<ms::MemoryFolderInfo, std::string> create_memory_folder(
    const CreateMemoryFolderPayload& input);
Result<ms::MemoryPageDetail, std::string> create_memory_page(const CreateMemoryPagePayload& input);
Result<ms::MemoryPageDetail, std::string> update_memory_page(const UpdateMemoryPagePayload& input);
Result<core::OrderedJson, std::string> seed_demo_memories(bool force);
Result<core::OrderedJson, std::string> clear_demo_memories();

// Title, summary, path, aliases then tags, lower-cased, hold `query` (callers lower-case it).
bool memory_page_matches_query(const ms::MemoryPageInfo& page, std::string_view query);
// Newest "updatedAt" first, then title; stable.
void sort_memory_page_infos(std::vector<ms::MemoryPageInfo>& pages);

inline constexpr std::string_view kIngestRunsUnavailable =
    "Memory ingest runs are not available yet in this build.";
inline constexpr std::string_view kSleepUnavailable =
    "Memory sleep is not available yet in this build.";
inline constexpr std::string_view kOrganizationUnavailable =
    "Memory organization is not available yet in this build.";

}  // namespace zentova::commands::memory

namespace zentova::commands {
void register_memory_commands(CommandTable& table);
}  // namespace zentova::commands
