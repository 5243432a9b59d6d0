#pragma once

// The backend `zentova --cli memory` runs with: the same memory command functions the desktop's
// IPC commands call, over the memory facade of this process and the files the desktop
// application uses. A command-line process registers no snapshot refresh: `memory snapshot`
// builds the snapshot in place. Sleep, organisation and ingest runs answer their "not available
// yet" texts until those services land.

#include <string>

#include "desktop/cli/families/memory/memory_cli_backend.hpp"

namespace zentova::cli {

class LiveMemoryCliBackend final : public MemoryCliBackend {
 public:
  Answer<std::string> get_memory_summary() const override;
  Answer<std::vector<Json>> list_memories(const std::optional<std::string>& area,
                                          const std::optional<std::vector<std::string>>& tags,
                                          std::optional<std::uint64_t> limit) const override;
  Answer<std::vector<std::string>> get_memory_areas() const override;
  Answer<std::vector<std::string>> get_memory_tags() const override;
  Answer<std::vector<Json>> list_memory_mounts() const override;
  Answer<std::vector<Json>> list_memory_pages(const MemoryPageListRequest& request) const override;
  Answer<std::string> get_memory_detail(const std::string& id) const override;
  Answer<std::optional<std::string>> get_memory_page_content(
      const std::string& page_id) const override;
  Answer<Json> get_memory_page_detail(const std::string& page_id) const override;
  Answer<Json> create_memory_page(const CreateMemoryPagePayload& payload) const override;
  Answer<Json> update_memory_page(const UpdateMemoryPagePayload& payload) const override;
  Answer<Json> create_memory_folder(const CreateMemoryFolderPayload& payload) const override;
  Answer<std::vector<Json>> search_memory(const SearchMemoryPayload& payload) const override;
  Answer<Json> preview_memory_recall_resource(const SearchMemoryPayload& payload) const override;
  Answer<Json> get_memory_snapshot() const override;
  Answer<Json> get_memory_atlas_snapshot() const override;
  Answer<Json> organize_memory() const override;
  Answer<void> delete_memory(const std::string& id, bool hard) const override;
  Answer<void> delete_memories(const std::vector<std::string>& ids, bool hard) const override;
  Answer<void> clear_all_memories(bool hard) const override;
  Answer<std::vector<Json>> list_memory_ingest_runs() const override;
  Answer<Json> get_memory_ingest_run(const std::string& ingestion_id) const override;
  Answer<void> delete_memory_ingest_run(const std::string& ingestion_id) const override;
  Answer<Json> restart_memory_ingest_run_and_wait(const std::string& ingestion_id) const override;
  Answer<Json> scan_memory_ingest_browser_history(
      const MemoryIngestBrowserHistoryScanInput& input) const override;
  void invalidate_and_warm_memory_snapshot_cache() const override;
};

}  // namespace zentova::cli
