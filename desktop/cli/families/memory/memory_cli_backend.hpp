#pragma once

// The seam between `zentova --cli memory ...` and the memory service: the family reads its
// words and payloads, calls exactly these operations, and wraps what they answer. Records come
// back as their JSON objects (the family adds nothing to them); every error is the service's
// display text, passed on unchanged.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop/cli/command/cli_readers.hpp"

namespace zentova::cli {

// `search` and `recall-preview`: the query as typed and the limit when one was given.
struct SearchMemoryPayload {
  std::string query;
  std::optional<std::uint64_t> limit;
  bool operator==(const SearchMemoryPayload&) const = default;
};

// The optional page fields shared by the create and update requests. The four enumerations hold
// one of their accepted names.
struct MemoryPageFields {
  std::optional<std::string> markdown;
  std::optional<std::string> summary;
  std::optional<std::string> folder_path;
  std::optional<std::string> area;
  std::optional<std::string> category;
  std::optional<std::string> entity_kind;
  std::optional<std::string> knowledge_section;
  std::optional<std::string> importance;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> aliases;
  bool operator==(const MemoryPageFields&) const = default;
};

struct CreateMemoryPagePayload {
  std::string title;
  MemoryPageFields fields;
  bool operator==(const CreateMemoryPagePayload&) const = default;
};

struct UpdateMemoryPagePayload {
  std::string id;
  std::optional<std::string> title;
  MemoryPageFields fields;
  bool operator==(const UpdateMemoryPagePayload&) const = default;
};

struct CreateMemoryFolderPayload {
  std::string folder_path;
  bool operator==(const CreateMemoryFolderPayload&) const = default;
};

// The filters of `memory pages`, each as typed.
struct MemoryPageListRequest {
  std::optional<std::string> mount_id;
  std::optional<std::string> entity_kind;
  std::optional<std::string> query;
  bool include_archived = false;
  std::optional<std::uint64_t> limit;
  bool operator==(const MemoryPageListRequest&) const = default;
};

// `memory ingest browser-scan`: absent keys take the scanner's defaults.
struct MemoryIngestBrowserHistoryScanInput {
  std::optional<std::uint32_t> days;
  std::optional<std::uint64_t> max_candidates;
  bool operator==(const MemoryIngestBrowserHistoryScanInput&) const = default;
};

class MemoryCliBackend {
 public:
  using Json = nlohmann::json;
  template <class T>
  using Answer = CliResult<T>;

  virtual ~MemoryCliBackend() = default;

  virtual Answer<std::string> get_memory_summary() const = 0;
  virtual Answer<std::vector<Json>> list_memories(
      const std::optional<std::string>& area, const std::optional<std::vector<std::string>>& tags,
      std::optional<std::uint64_t> limit) const = 0;
  virtual Answer<std::vector<std::string>> get_memory_areas() const = 0;
  virtual Answer<std::vector<std::string>> get_memory_tags() const = 0;
  virtual Answer<std::vector<Json>> list_memory_mounts() const = 0;
  virtual Answer<std::vector<Json>> list_memory_pages(
      const MemoryPageListRequest& request) const = 0;
  virtual Answer<std::string> get_memory_detail(const std::string& id) const = 0;
  // The page's Markdown trimmed, or nothing when it is blank.
  virtual Answer<std::optional<std::string>> get_memory_page_content(
      const std::string& page_id) const = 0;
  virtual Answer<Json> get_memory_page_detail(const std::string& page_id) const = 0;
  virtual Answer<Json> create_memory_page(const CreateMemoryPagePayload& payload) const = 0;
  virtual Answer<Json> update_memory_page(const UpdateMemoryPagePayload& payload) const = 0;
  virtual Answer<Json> create_memory_folder(const CreateMemoryFolderPayload& payload) const = 0;
  virtual Answer<std::vector<Json>> search_memory(const SearchMemoryPayload& payload) const = 0;
  virtual Answer<Json> preview_memory_recall_resource(const SearchMemoryPayload& payload) const = 0;
  virtual Answer<Json> get_memory_snapshot() const = 0;
  virtual Answer<Json> get_memory_atlas_snapshot() const = 0;
  // Blocking work: the family runs it on a worker thread.
  virtual Answer<Json> organize_memory() const = 0;
  virtual Answer<void> delete_memory(const std::string& id, bool hard) const = 0;
  virtual Answer<void> delete_memories(const std::vector<std::string>& ids, bool hard) const = 0;
  virtual Answer<void> clear_all_memories(bool hard) const = 0;
  virtual Answer<std::vector<Json>> list_memory_ingest_runs() const = 0;
  virtual Answer<Json> get_memory_ingest_run(const std::string& ingestion_id) const = 0;
  virtual Answer<void> delete_memory_ingest_run(const std::string& ingestion_id) const = 0;
  // Puts the run back in the queue and runs it to its end in this process.
  virtual Answer<Json> restart_memory_ingest_run_and_wait(
      const std::string& ingestion_id) const = 0;
  // Blocking work: the family runs it on a worker thread.
  virtual Answer<Json> scan_memory_ingest_browser_history(
      const MemoryIngestBrowserHistoryScanInput& input) const = 0;

  // Not a memory operation: after `organize` and `ingest runs restart` succeed the family asks
  // for the snapshot cache to move on and rebuild.
  virtual void invalidate_and_warm_memory_snapshot_cache() const = 0;
};

}  // namespace zentova::cli
